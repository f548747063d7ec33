// Which declared requirements of a manifest the environment lacks.
//
// A requirement's distribution name is its leading identifier (letters,
// digits, ".", "_" and "-", starting and ending with a letter or digit);
// extras, versions, markers and a direct "@ url" follow it and do not take
// part. Two names are the same package when they agree after lower-casing
// and folding every run of "-", "_" and "." into one "-", as the installer
// itself compares them.

const NAME = /^\s*([A-Za-z0-9](?:[A-Za-z0-9._-]*[A-Za-z0-9])?)/;

export function requirementName(requirement: string): string | null {
  const match = NAME.exec(requirement);
  return match ? match[1] : null;
}

export function normalizePackageName(name: string): string {
  return name.toLowerCase().replace(/[-_.]+/g, "-");
}

// The declared requirement texts with no installed package of their name,
// in declaration order. A text without a readable name is reported missing.
export function missingRequirements(declared: readonly string[], installed: readonly { name: string }[]): string[] {
  const have = new Set(installed.map((p) => normalizePackageName(p.name)));
  return declared.filter((text) => {
    const name = requirementName(text);
    return name === null || !have.has(normalizePackageName(name));
  });
}
