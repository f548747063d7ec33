// The three run-control commands, as the run store calls them.

import { commands } from "../../bindings";
import { errorText } from "../../lib/settingsStore";

export type StartRunRequest = {
  procedure_file: string;
  procedure_dir: string;
  slots: string[];
  workers?: number | null;
  strategy: string;
  prefillUnits?: Record<string, Record<string, string>> | null;
};

export type StartRunResult =
  | { success: true; execution_id: string }
  | { success: false; error: { message: string; isValidationError: boolean } };

export async function startExecutionRun(request: StartRunRequest): Promise<StartRunResult> {
  try {
    const execution_id = await commands.executeParallelRuns(
      request.procedure_file,
      request.procedure_dir,
      request.slots,
      request.workers ?? null,
      request.strategy,
      request.prefillUnits ?? null,
    );
    return { success: true, execution_id };
  } catch (error) {
    const message = errorText(error);
    // The back end's refusal of slot names reads "Slot validation failed: ...".
    return { success: false, error: { message, isValidationError: message.includes("validation failed") } };
  }
}

export const stopExecutionRun = (executionId: string) => commands.stopExecution(executionId);
export const killExecutionRun = (executionId: string) => commands.killExecution(executionId);
