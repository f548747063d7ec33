import { describe, expect, it } from "vitest";
import { decryptText, deriveKey, encryptText } from "./crypto";
import { parseSignInLink } from "./deepLink";
import { isNetworkError } from "./errors";
import { forgetInstallationToken, getGitHubInstallationToken } from "./installationToken";
import type { DashboardClient } from "./client";

describe("the encrypted form of a stored secret", () => {
  it("is Base64 of IV, ciphertext and tag that only the same pass phrase and salt read back", async () => {
    const key = await deriveKey({ passphrase: "p".repeat(64), salt: "s".repeat(32) });
    const sealed = await encryptText(key, "0d3f8a52-6c1e-4b7a-9f2d-1a2b3c4d5e6f");
    expect(sealed).toMatch(/^[A-Za-z0-9+/]+={0,2}$/);
    expect(atob(sealed).length).toBe(12 + 36 + 16);
    expect(await encryptText(key, "same")).not.toBe(await encryptText(key, "same"));
    expect(await decryptText(key, sealed)).toBe("0d3f8a52-6c1e-4b7a-9f2d-1a2b3c4d5e6f");

    const others = [await deriveKey({ passphrase: "q".repeat(64), salt: "s".repeat(32) }), await deriveKey({ passphrase: "p".repeat(64), salt: "t".repeat(32) })];
    for (const other of others) await expect(decryptText(other, sealed)).rejects.toThrow();
    const flipped = btoa(String.fromCharCode(...[...atob(sealed)].map((c, i) => (i === 20 ? c.charCodeAt(0) ^ 1 : c.charCodeAt(0)))));
    for (const damaged of [flipped, "not base64!", sealed.slice(0, 8), ""]) await expect(decryptText(key, damaged), damaged).rejects.toThrow();
  });
});

describe("sign-in links", () => {
  it("read token, address and state, or fail with the texts users see", () => {
    expect(parseSignInLink("zintrover-studio://auth#token=abc&url=https%3A%2F%2Fd.example&state=s1")).toEqual({ token: "abc", url: "https://d.example", state: "s1" });
    expect(parseSignInLink("zintrover-studio://auth#token=abc")).toEqual({ token: "abc", url: "https://app.zintrover.com", state: null });
    for (const [link, message] of [
      ["zintrover-studio://auth#url=https://d.example", "No token in callback URL"],
      ["zintrover-studio://auth", "No token in callback URL"],
      ["zintrover-studio://auth#token=a#token=b", "Invalid deep link URL"],
      ["zintrover-studio://other#token=a", "Invalid deep link URL"],
      ["https://app.zintrover.com/#token=a", "Invalid deep link URL"],
    ]) {
      expect(() => parseSignInLink(link), link).toThrow(message);
    }
  });
});

describe("isNetworkError", () => {
  it("holds for transport failures and their causes, not for answers", () => {
    const abort = Object.assign(new Error("aborted"), { name: "AbortError" });
    const cases: [unknown, boolean][] = [
      [new TypeError("Failed to fetch"), true],
      [abort, true],
      [new Error("wrapped", { cause: new Error("inner", { cause: new TypeError("x") }) }), true],
      [{ data: undefined, message: "no answer" }, true],
      [{ data: undefined, status: 500 }, false],
      [{ data: { code: "UNAUTHORIZED" } }, false],
      [new Error("Invalid API key"), false],
      ["text", false],
      [null, false],
    ];
    for (const [error, expected] of cases) expect(isNetworkError(error), String(error)).toBe(expected);
    const loop: { cause?: unknown } = {};
    loop.cause = loop;
    expect(isNetworkError(loop)).toBe(false);
  });
});

describe("the code host's installation token", () => {
  it("is reused while it has more than 5 minutes left and asked again after, or after an error", async () => {
    forgetInstallationToken();
    const answers: unknown[] = [];
    let calls = 0;
    const client = {
      query: async () => {
        calls += 1;
        const next = answers.shift();
        if (next instanceof Error) throw next;
        return next;
      },
    } as unknown as DashboardClient;
    answers.push({ token: "long", expires_at: new Date(Date.now() + 3_600_000) });
    expect(await getGitHubInstallationToken(client)).toEqual({ status: "ok", token: "long" });
    expect(await getGitHubInstallationToken(client)).toEqual({ status: "ok", token: "long" });
    expect(calls).toBe(1);

    forgetInstallationToken();
    answers.push({ token: "short", expires_at: new Date(Date.now() + 299_000) }, { token: "next", expires_at: new Date(Date.now() + 3_600_000) });
    await getGitHubInstallationToken(client);
    expect(await getGitHubInstallationToken(client)).toEqual({ status: "ok", token: "next" });
    expect(calls).toBe(3);

    answers.push(new Error("boom"), null);
    forgetInstallationToken();
    expect(await getGitHubInstallationToken(client)).toEqual({ status: "error", message: "boom" });
    expect(await getGitHubInstallationToken(client)).toEqual({ status: "no-installation" });
  });
});
