import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBackEnd, type FakeBackEnd } from "../../testing/fakeBackEnd";
import { downloadTemplate, templateFolderName, unsafeTemplatePath } from "./templates";
import { NETWORK_ERROR } from "./codeHost";

type Reply = { status: number; statusText?: string; body: unknown };
let fake: FakeBackEnd;
let routes: Map<string, Reply>;
const requests: { url: string; headers: [string, string][] }[] = [];
const written = new Map<string, string>();

const b64 = (text: string) => Buffer.from(text).toString("base64");
const SHA = "abc123";
function repository(tree: { path: string; type?: string }[], contents: Record<string, unknown> = {}) {
  routes.set("/repos/zintrover/framework/branches/main", { status: 200, body: { commit: { sha: SHA } } });
  routes.set(`/repos/zintrover/framework/git/trees/${SHA}?recursive=true`, {
    status: 200,
    body: { tree: tree.map((e) => ({ type: "blob", ...e })) },
  });
  for (const e of tree) {
    routes.set(`/repos/zintrover/framework/contents/${e.path}?ref=${SHA}`, {
      status: 200,
      body: contents[e.path] ?? { type: "file", content: b64(`content of ${e.path}`) },
    });
  }
}

beforeEach(() => {
  fake = installFakeBackEnd();
  routes = new Map();
  requests.length = 0;
  written.clear();
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  const answers = new Map<number, Reply>();
  let rid = 1;
  fake.handlers.set("plugin:http|fetch", (a) => {
    const url: string = a.clientConfig.url;
    requests.push({ url, headers: a.clientConfig.headers });
    const reply = routes.get(url.replace("https://api.github.com", "")) ?? { status: 404, statusText: "Not Found", body: { message: "Not Found" } };
    answers.set(rid, reply);
    return rid++;
  });
  fake.handlers.set("plugin:http|fetch_send", (a) => ({ status: answers.get(a.rid)!.status, statusText: answers.get(a.rid)!.statusText ?? "OK", headers: [], rid: a.rid }));
  fake.handlers.set("plugin:http|fetch_read_body", (a) => {
    const body = answers.get(a.rid)!.body;
    return { text: typeof body === "string" ? body : JSON.stringify(body) };
  });
  fake.handlers.set("plugin:path|join", (a) => a.paths.join("/").replace(/\/+/g, "/"));
  fake.handlers.set("create_directory", () => null);
  fake.handlers.set("plugin:fs|write_file", (a) => void written.set(a.path, Buffer.from(a.data).toString()));
});

describe("template download", () => {
  it("writes the template's files below the folder, skipping hidden paths and other templates", async () => {
    repository([
      { path: "templates/1-hello-world/procedure.yaml" },
      { path: "templates/1-hello-world/src/deep/phase.py" },
      { path: "templates/1-hello-world/.github/ci.yml" },
      { path: "templates/1-hello-world/.env" },
      { path: "templates/1-hello-world/src", type: "tree" },
      { path: "templates/2-measurements-basic/procedure.yaml" },
    ]);
    const result = await downloadTemplate("1-hello-world", "/home/u/Documents/helloworld", null);
    expect(result).toMatchObject({ success: true, filesChanged: 2, newSha: SHA });
    expect([...written.keys()]).toEqual(["/home/u/Documents/helloworld/procedure.yaml", "/home/u/Documents/helloworld/src/deep/phase.py"]);
    expect(written.get("/home/u/Documents/helloworld/procedure.yaml")).toBe("content of templates/1-hello-world/procedure.yaml");
    expect(requests.every((r) => !r.headers.some(([name]) => name === "Authorization"))).toBe(true);
    expect(requests[0].headers).toEqual(expect.arrayContaining([["Accept", "application/vnd.github+json"], ["X-GitHub-Api-Version", "2022-11-28"]]));
  });

  it("sends the token as a bearer when one is known", async () => {
    repository([{ path: "templates/1-hello-world/procedure.yaml" }]);
    await downloadTemplate("1-hello-world", "/t", "tok");
    expect(requests.every((r) => r.headers.some(([n, v]) => n === "Authorization" && v === "Bearer tok"))).toBe(true);
  });

  it.each([
    ["a parent step", "templates/1-hello-world/../../evil.py"],
    ["a dot step", "templates/1-hello-world/a/./b.py"],
    ["an empty component", "templates/1-hello-world/a//b.py"],
    ["a backslash", "templates/1-hello-world/a\\b.py"],
  ])("refuses a listing with %s and writes nothing", async (_name, bad) => {
    repository([{ path: "templates/1-hello-world/procedure.yaml" }, { path: bad }]);
    const result = await downloadTemplate("1-hello-world", "/t", null);
    expect(result.success).toBe(false);
    expect(written.size).toBe(0);
  });

  it.each([
    ["a directory for a file", [{ type: "file" }], "Path templates/1-hello-world/a.py is not a file"],
    ["a non-file object", { type: "dir" }, "Path templates/1-hello-world/a.py is not a file"],
    ["invalid Base64", { type: "file", content: "@@@" }, "Invalid Base64 content in templates/1-hello-world/a.py"],
  ])("fails on %s", async (_name, body, message) => {
    repository([{ path: "templates/1-hello-world/a.py" }], { "templates/1-hello-world/a.py": body });
    await expect(downloadTemplate("1-hello-world", "/t", null)).rejects.toThrow(message);
  });

  it("fails a template without files", async () => {
    repository([{ path: "templates/2-measurements-basic/procedure.yaml" }]);
    expect(await downloadTemplate("1-hello-world", "/t", null)).toMatchObject({ success: false, error: "Template 1-hello-world holds no files" });
  });

  it.each([
    [
      "a JSON error with its documentation",
      { status: 403, statusText: "Forbidden", body: { message: "API rate limit exceeded", documentation_url: "https://docs.example/rate" } },
      "GitHub API error: 403 Forbidden - API rate limit exceeded (see: https://docs.example/rate)",
    ],
    ["a body that is not JSON", { status: 500, statusText: "Internal Server Error", body: "x".repeat(300) }, `GitHub API error: 500 Internal Server Error - ${"x".repeat(200)}`],
  ])("reports %s", async (_name, reply, message) => {
    routes.set("/repos/zintrover/framework/branches/main", reply as Reply);
    expect(await downloadTemplate("1-hello-world", "/t", null)).toMatchObject({ success: false, error: message });
  });

  it("replaces any transport failure by the network text", async () => {
    fake.handlers.set("plugin:http|fetch", () => {
      throw "url not allowed on the configured scope: https://api.github.com/repos";
    });
    expect(await downloadTemplate("1-hello-world", "/t", null)).toMatchObject({ success: false, error: NETWORK_ERROR });
  });

  it("names folders and paths", () => {
    expect(templateFolderName("helloWorld")).toBe("helloworld");
    expect(templateFolderName("equipment Plugs")).toBe("equipment-plugs");
    for (const bad of ["", "/abs", "C:x", "a/../b", "a\0b"]) expect(unsafeTemplatePath(bad)).toBe(true);
    expect(unsafeTemplatePath("src/phase.py")).toBe(false);
  });
});
