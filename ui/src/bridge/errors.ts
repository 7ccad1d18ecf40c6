// What the screens show for a failure. Nothing that looks like a hosted-AI API key ever reaches
// the screen, whichever message carried it.

export const kGenericError = "Something went wrong. Please try again.";

const kApiKey = /sk-ant-[A-Za-z0-9_-]*/g;

export function redactKeys(text: string): string {
  return text.replace(kApiKey, "[redacted]");
}

// The message a failure carries (a string, or an object with a string "message"), redacted;
// null when it carries none. For callers with their own fallback text.
export function errorMessage(error: unknown): string | null {
  if (typeof error === "string") return redactKeys(error);
  if (typeof error === "object" && error !== null && "message" in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === "string") return redactKeys(message);
  }
  return null;
}

export function errorText(error: unknown): string {
  return errorMessage(error) ?? kGenericError;
}
