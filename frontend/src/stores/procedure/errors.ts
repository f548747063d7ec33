// Reading the errors the back end and the shell hand back.

import type { ErrorCode, ValidationResult } from "../../bindings";

export type ReadError = { code: ErrorCode | string | null; message: string; plain: boolean };

function isCommandError(value: unknown): value is { code: string; message: string } {
  return typeof value === "object" && value !== null && typeof (value as any).code === "string" && typeof (value as any).message === "string";
}

// A command error as an object, or as JSON text with `code` and `message`;
// anything else is plain text.
export function readError(error: unknown): ReadError {
  if (isCommandError(error)) return { code: error.code, message: error.message, plain: false };
  if (typeof error === "string") {
    try {
      const parsed: unknown = JSON.parse(error);
      if (isCommandError(parsed)) return { code: parsed.code, message: parsed.message, plain: false };
    } catch {
      // plain text
    }
    return { code: null, message: error, plain: true };
  }
  return { code: null, message: messageOf(error), plain: true };
}

// The `message` of a command error or of an error object, else the text form.
export function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "object" && error !== null && "message" in error) return String((error as { message: unknown }).message);
  if (typeof error === "string") return readErrorText(error);
  return String(error);
}

function readErrorText(text: string): string {
  try {
    const parsed: unknown = JSON.parse(text);
    if (isCommandError(parsed)) return parsed.message;
  } catch {
    // plain text
  }
  return text;
}

export function createErrorValidation(message: string): ValidationResult {
  return {
    is_valid: false,
    phase_plugs: {},
    diagnostics: [
      {
        severity: "Error",
        code: "load-error",
        message,
        start_line: 0,
        start_column: 0,
        end_line: 0,
        end_column: 0,
        source: "frontend",
        related_info: [],
      },
    ],
  };
}

// A file that does not read as a procedure loads as the back end's
// placeholder, whose name is no name of the user's.
export function isUnreadable(validation: ValidationResult | null | undefined): boolean {
  return !!validation?.diagnostics.some((d) => d.code === "schema-parse-error");
}

export function hasValidationErrors(validation: ValidationResult | null | undefined): boolean {
  return !!validation && !validation.is_valid;
}

export function countValidationIssues(validation: ValidationResult | null | undefined): number {
  if (!validation) return 0;
  return validation.diagnostics.filter((d) => d.severity === "Warning" || d.severity === "Info").length;
}
