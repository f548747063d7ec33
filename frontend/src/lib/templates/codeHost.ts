// The code host's REST interface as the template download uses it: the
// branch's latest commit, the repository tree at that commit, one file's
// content. Requests go through the shell's HTTP plug-in.

import { http, type HttpResponse } from "../shell";
import { deploymentSettings } from "../config";

export const TEMPLATE_REPO = { owner: "zintrover", repo: "framework", branch: "main" };

export type FileChange = { filename: string; fullPath: string; status: "added" };
export type SyncResult = { success: boolean; filesChanged: number; newSha: string; changes: FileChange[]; error?: string };

export const NETWORK_ERROR =
  "Network error: Failed to connect to GitHub API. Check your network connectivity, or the application's HTTP permissions may not allow this request.";

// A request that could not be made at all (as opposed to an answer that is
// not a success).
class TransportError extends Error {}

function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  try {
    const text = JSON.stringify(error);
    if (text !== undefined) return text;
  } catch {
    // below
  }
  return "Unknown error";
}

export class CodeHostClient {
  constructor(private readonly token: string | null) {}

  private async request(path: string): Promise<unknown> {
    const base = deploymentSettings().codeHostApiBase.replace(/\/+$/, "");
    console.log(`[GitHubSyncService] Making ${this.token ? "AUTHENTICATED" : "UNAUTHENTICATED"} request to ${path}`);
    const headers: Record<string, string> = { Accept: "application/vnd.github+json", "X-GitHub-Api-Version": "2022-11-28" };
    // The token goes to the API base only.
    if (this.token) headers.Authorization = `Bearer ${this.token}`;
    let response: HttpResponse;
    try {
      response = await http.fetch(base + path, { method: "GET", headers });
    } catch (error) {
      throw new TransportError(errorMessage(error));
    }
    const text = new TextDecoder().decode(response.body);
    if (response.status < 200 || response.status > 299) {
      let message = `GitHub API error: ${response.status} ${response.statusText}`;
      let body: unknown;
      let isJson = false;
      try {
        body = JSON.parse(text);
        isJson = true;
      } catch {
        // not JSON
      }
      if (isJson) {
        const b = body as { message?: unknown; documentation_url?: unknown } | null;
        if (b && typeof b.message === "string") message += ` - ${b.message}`;
        if (b && typeof b.documentation_url === "string") message += ` (see: ${b.documentation_url})`;
      } else if (text) {
        message += ` - ${text.slice(0, 200)}`;
      }
      throw new Error(message);
    }
    return JSON.parse(text);
  }

  async latestCommit(): Promise<string> {
    const { owner, repo, branch } = TEMPLATE_REPO;
    const answer = (await this.request(`/repos/${owner}/${repo}/branches/${branch}`)) as { commit?: { sha?: unknown } };
    if (typeof answer?.commit?.sha !== "string") throw new Error("GitHub API answer without commit.sha");
    return answer.commit.sha;
  }

  async tree(sha: string): Promise<string[]> {
    const { owner, repo } = TEMPLATE_REPO;
    const answer = (await this.request(`/repos/${owner}/${repo}/git/trees/${sha}?recursive=true`)) as { tree?: unknown };
    if (!Array.isArray(answer?.tree)) throw new Error("GitHub API answer without a tree");
    return answer.tree.filter((e: any) => e?.type === "blob" && typeof e.path === "string").map((e: any) => e.path as string);
  }

  async fileBytes(path: string, sha: string): Promise<Uint8Array> {
    const { owner, repo } = TEMPLATE_REPO;
    const answer = (await this.request(`/repos/${owner}/${repo}/contents/${path}?ref=${sha}`)) as { type?: unknown; content?: unknown };
    if (Array.isArray(answer) || answer?.type !== "file" || typeof answer.content !== "string") throw new Error(`Path ${path} is not a file`);
    return decodeBase64(answer.content, path);
  }

  // The listing of one template folder: never throws.
  async listTemplate(folderId: string): Promise<SyncResult> {
    try {
      const sha = await this.latestCommit();
      const prefix = `templates/${folderId}/`;
      const listed = (await this.tree(sha)).filter((p) => p.startsWith(prefix));
      // A name from the network never leads out of the chosen folder: the
      // whole template is refused, before the hidden paths are dropped.
      const unsafe = listed.find((p) => unsafeTemplatePath(p.slice(prefix.length)));
      if (unsafe !== undefined) throw new Error(`Template file ${JSON.stringify(unsafe)} is not a plain relative path`);
      const changes = listed
        .filter((p) => !p.split("/").some((part) => part.startsWith(".")))
        .map((p): FileChange => ({ filename: p.slice(prefix.length), fullPath: p, status: "added" }));
      return { success: true, filesChanged: changes.length, newSha: sha, changes };
    } catch (error) {
      console.error("[GitHub Sync] Error during sync:", error);
      // Any failure of the plug-in to make the request, whatever its wording.
      const message = error instanceof TransportError || errorMessage(error).includes("Load failed") ? NETWORK_ERROR : errorMessage(error);
      return { success: false, filesChanged: 0, newSha: "", changes: [], error: message };
    }
  }
}

export function decodeBase64(content: string, path: string): Uint8Array {
  const clean = content.replace(/\s+/g, "");
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(clean) || clean.length % 4 === 1) throw new Error(`Invalid Base64 content in ${path}`);
  let binary: string;
  try {
    binary = atob(clean);
  } catch {
    throw new Error(`Invalid Base64 content in ${path}`);
  }
  return Uint8Array.from(binary, (c) => c.charCodeAt(0));
}

// A listed file name is written only when it is relative and made of normal
// components.
export function unsafeTemplatePath(name: string): boolean {
  if (name === "" || name.includes("\\") || name.includes("\0") || name.startsWith("/") || /^[A-Za-z]:/.test(name)) return true;
  return name.split("/").some((part) => part === "" || part === "." || part === "..");
}
