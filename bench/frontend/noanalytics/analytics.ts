// The analytics module left out: the frame's baseline for the home
// route's first-load JavaScript.
export async function startAnalytics(): Promise<void> {}
export function identifyUser(): void {}
