// The studio's editor sheets, mounted once by the studio page.

import { Tooltip } from "radix-ui";
import { StandaloneAddComponentSheet } from "../operatorUi/StandaloneAddComponentSheet";
import { ExecutionConfigSheet } from "./ExecutionConfigSheet";
import { PhaseConfigSheet } from "./PhaseConfigSheet";
import { PlugConfigSheet } from "./PlugConfigSheet";
import { ProcedureConfigSheet } from "./ProcedureConfigSheet";
import { UnitConfigSheet } from "./UnitConfigSheet";

export function EditorSheets() {
  return (
    <Tooltip.Provider delayDuration={0}>
      <ProcedureConfigSheet />
      <ExecutionConfigSheet />
      <UnitConfigSheet />
      <PhaseConfigSheet />
      <PlugConfigSheet />
      <StandaloneAddComponentSheet />
    </Tooltip.Provider>
  );
}
