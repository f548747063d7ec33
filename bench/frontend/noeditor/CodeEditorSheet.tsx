// Stands in for the code editor sheet in the benchmark's baseline build.
export function CodeEditorSheet() {
  return null;
}
