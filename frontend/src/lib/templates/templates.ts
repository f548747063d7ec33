// The six procedure templates and their download into a new folder.

import { commands } from "../../bindings";
import { fs, path as shellPath } from "../shell";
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

// Joins below `folder` and checks that the result stays inside it.
async function inside(folder: string, name: string): Promise<string> {
  const target = await shellPath.join(folder, name);
  const root = folder.replace(/\/+$/, "");
  if (!target.startsWith(`${root}/`)) throw new Error(`Template file ${name} lies outside ${folder}`);
  return target;
}

// Lists the template, then writes its files one after the other. A listing
// failure comes back as an unsuccessful result; a file failure throws.
export async function downloadTemplate(folderId: string, folder: string, token: string | null): Promise<SyncResult> {
  const client = new CodeHostClient(token);
  const listed = await client.listTemplate(folderId);
  if (!listed.success) return listed;
  if (listed.changes.length === 0) return { ...listed, success: false, error: `Template ${folderId} holds no files` };
  // Every target is checked before anything is written.
  const targets = await Promise.all(listed.changes.map((c) => inside(folder, c.filename)));
  await commands.createDirectory(folder).catch(() => undefined);
  for (const [index, change] of listed.changes.entries()) {
    const bytes = await client.fileBytes(change.fullPath, listed.newSha);
    if (change.filename.includes("/")) {
      const parent = targets[index].slice(0, targets[index].lastIndexOf("/"));
      await commands.createDirectory(parent).catch(() => undefined);
    }
    await fs.writeFile(targets[index], bytes);
  }
  return listed;
}
