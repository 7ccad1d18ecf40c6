// What the screens show for a failure. Nothing that looks like a hosted-AI API key ever reaches
// the screen, whichever message carried it.

export const kGenericError = "Something went wrong. Please try again.";

const kApiKey = /sk-ant-[A-Za-z0-9_-]*/g;

export function redactKeys(text: string): string {
  return text.replace(kApiKey, "[redacted]");
}

export function errorText(error: unknown): string {
  let text = kGenericError;
  if (typeof error === "string") {
    text = error;
  } else if (typeof error === "object" && error !== null && "message" in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === "string") text = message;
  }
  return redactKeys(text);
}
