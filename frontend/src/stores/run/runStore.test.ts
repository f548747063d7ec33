import { beforeEach, describe, expect, it } from "vitest";
import { useRuntimeStore } from "../runtimeStore";

const store = () => useRuntimeStore.getState();
const ex = () => store().execution;

beforeEach(() => store().clearExecutionState());

describe("the run store's lists", () => {
  it("logs keep the newest 1000, even from a burst of 10,000", () => {
    for (let i = 0; i < 10_000; i++) store().addLog("info", `line ${i}`);
    expect(ex().logs).toHaveLength(1000);
    expect(ex().logs[0]!.message).toBe("line 9000");
    const entries = Array.from({ length: 10_000 }, (_, i) => ({ timestamp: new Date(Date.now() + 1000 + i).toISOString(), level: "INFO", message: `job ${i}` }));
    store().replaceJobLogs("j1", entries, "b_phase", "slot_a");
    expect(ex().logs).toHaveLength(1000);
    expect(ex().logs.at(-1)).toMatchObject({ message: "job 9999", level: "info" });
    for (let i = 0; i < 1001; i++) store().addPlugLog({ timestamp: new Date(), level: "info", message: `${i}`, plugKey: "psu", plugName: "PSU" });
    expect(ex().plugLogs).toHaveLength(1000);
    expect(ex().plugLogs[0]!.message).toBe("1");
  });
});
