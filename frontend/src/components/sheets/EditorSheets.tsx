// The studio's editor sheets, mounted once by the studio page.

import { StandaloneAddComponentSheet } from "../operatorUi/StandaloneAddComponentSheet";
import { ExecutionConfigSheet } from "./ExecutionConfigSheet";
import { PhaseConfigSheet } from "./PhaseConfigSheet";
import { PlugConfigSheet } from "./PlugConfigSheet";
import { ProcedureConfigSheet } from "./ProcedureConfigSheet";
import { UnitConfigSheet } from "./UnitConfigSheet";

export function EditorSheets() {
  return (
    <>
      <ProcedureConfigSheet />
      <ExecutionConfigSheet />
      <UnitConfigSheet />
      <PhaseConfigSheet />
      <PlugConfigSheet />
      <StandaloneAddComponentSheet />
    </>
  );
}
