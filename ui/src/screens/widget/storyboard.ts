// The payload of "tavro-storyboard-ready" as the panel holds it, and whether it has a usable
// public link.

export interface Storyboard {
  id: string;
  link: string;
  preview_url: string;
  hosted: boolean;
  upload_error: string | null;
  // task_id, clipboard_text, screenshot_count and anything else the back end sends, kept as they came.
  [key: string]: unknown;
}

// What a successful `retry_storyboard_upload` answers (the storyboard's hosted links).
export interface HostedLinks {
  index_url: string;
  pdf_url: string | null;
}

// Null for a payload without a storyboard ID: there would be nothing to copy or upload.
export function parseStoryboard(payload: unknown): Storyboard | null {
  if (typeof payload !== "object" || payload === null) return null;
  const p = payload as Record<string, unknown>;
  if (typeof p.id !== "string" || p.id === "") return null;
  return {
    ...p,
    id: p.id,
    link: typeof p.link === "string" ? p.link : "",
    preview_url: typeof p.preview_url === "string" ? p.preview_url : "",
    hosted: p.hosted !== false,
    upload_error: typeof p.upload_error === "string" ? p.upload_error : null,
  };
}

export function parseHostedLinks(answer: unknown): HostedLinks | null {
  if (typeof answer !== "object" || answer === null) return null;
  const a = answer as Record<string, unknown>;
  if (typeof a.index_url !== "string") return null;
  return { index_url: a.index_url, pdf_url: typeof a.pdf_url === "string" ? a.pdf_url : null };
}

// Hosted: an https link to a named host, without credentials, and not marked as failed.
export function isHosted(storyboard: Pick<Storyboard, "link" | "hosted">): boolean {
  if (storyboard.hosted === false) return false;
  let url: URL;
  try {
    url = new URL(storyboard.link);
  } catch {
    return false;
  }
  return url.protocol === "https:" && url.hostname !== "" && url.username === "" && url.password === "";
}
