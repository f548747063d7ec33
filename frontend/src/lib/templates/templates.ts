// The six procedure templates and their download into a new folder.

import { commands } from "../../bindings";
import { fs } from "../shell";
import { deploymentSettings } from "../config";
import { CodeHostClient, TEMPLATE_REPO, type SyncResult } from "./codeHost";

export { unsafeTemplatePath } from "./codeHost";

export type TemplateKey = "helloWorld" | "measurements" | "operatorUi" | "equipmentPlugs" | "attachments" | "parallelPhases";

export const TEMPLATES: { key: TemplateKey; folderId: string }[] = [
  { key: "helloWorld", folderId: "1-hello-world" },
  { key: "measurements", folderId: "2-measurements-basic" },
  { key: "operatorUi", folderId: "3-operator-ui-basic" },
  { key: "equipmentPlugs", folderId: "4-plugs-basic" },
  { key: "attachments", folderId: "5-attachments-basic" },
  { key: "parallelPhases", folderId: "6-phases-parallel" },
];

export function templateFolderName(key: string): string {
  return key.toLowerCase().replace(/\s+/g, "-");
}

export function coverAddress(folderId: string): string {
  const { owner, repo, branch } = TEMPLATE_REPO;
  return `${deploymentSettings().codeHostRawBase.replace(/\/+$/, "")}/${owner}/${repo}/${branch}/templates/${folderId}/cover.png`;
}

// The target below `folder` of a listed name. Listed names are plain
// relative paths (checked when listed), so the joined path stays inside.
function inside(folder: string, name: string): string {
  return `${folder.replace(/\/+$/, "")}/${name}`;
}

// The failure of a template whose listing holds no file.
export const emptyTemplateError = (folderId: string) => `Template ${folderId} holds no files`;

// Lists the template, then writes its files one after the other. A listing
// failure comes back as an unsuccessful result; a file failure throws.
export async function downloadTemplate(folderId: string, folder: string, token: string | null): Promise<SyncResult> {
  const client = new CodeHostClient(token);
  const listed = await client.listTemplate(folderId);
  if (!listed.success) return listed;
  if (listed.changes.length === 0) return { ...listed, success: false, error: emptyTemplateError(folderId) };
  await commands.createDirectory(folder).catch(() => undefined);
  const made = new Set<string>();
  // Files are fetched one after the other and written one after the other;
  // a file's write runs while the next one is fetched.
  let writing: Promise<void> = Promise.resolve();
  for (const change of listed.changes) {
    const bytes = await client.fileBytes(change.fullPath, listed.newSha);
    await writing;
    const target = inside(folder, change.filename);
    writing = (async () => {
      if (change.filename.includes("/")) {
        // Each parent folder once (creating makes every missing parent).
        const parent = target.slice(0, target.lastIndexOf("/"));
        if (!made.has(parent)) await commands.createDirectory(parent).catch(() => undefined);
        made.add(parent);
      }
      await fs.writeFile(target, bytes);
    })();
    // Awaited below; a failure meanwhile is not left unhandled.
    writing.catch(() => undefined);
  }
  await writing;
  return listed;
}
