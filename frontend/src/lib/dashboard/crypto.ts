// The encrypted form of a stored secret: standard Base64 of a random 12-byte
// IV followed by the AES-256-GCM ciphertext with its 16-byte tag. The key is
// derived from the installation's pass phrase and salt with PBKDF2
// (HMAC-SHA-256, 100,000 iterations).

export type CredentialsSecret = { passphrase: string; salt: string };

const ITERATIONS = 100_000;
const IV_BYTES = 12;
const TAG_BYTES = 16;

export async function deriveKey({ passphrase, salt }: CredentialsSecret): Promise<CryptoKey> {
  const encoder = new TextEncoder();
  const material = await crypto.subtle.importKey("raw", encoder.encode(passphrase), "PBKDF2", false, ["deriveKey"]);
  return crypto.subtle.deriveKey(
    { name: "PBKDF2", hash: "SHA-256", salt: encoder.encode(salt), iterations: ITERATIONS },
    material,
    { name: "AES-GCM", length: 256 },
    false,
    ["encrypt", "decrypt"],
  );
}

function toBase64(bytes: Uint8Array): string {
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary);
}

function fromBase64(text: string): Uint8Array {
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(text) || text.length % 4 !== 0) throw new Error("the stored value is not Base64");
  return Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
}

export async function encryptText(key: CryptoKey, text: string): Promise<string> {
  const iv = crypto.getRandomValues(new Uint8Array(IV_BYTES));
  const sealed = new Uint8Array(await crypto.subtle.encrypt({ name: "AES-GCM", iv }, key, new TextEncoder().encode(text)));
  const out = new Uint8Array(iv.length + sealed.length);
  out.set(iv);
  out.set(sealed, iv.length);
  return toBase64(out);
}

export async function decryptText(key: CryptoKey, stored: string): Promise<string> {
  const bytes = fromBase64(stored);
  if (bytes.length < IV_BYTES + TAG_BYTES) throw new Error("the stored value is too short");
  const plain = await crypto.subtle.decrypt({ name: "AES-GCM", iv: bytes.slice(0, IV_BYTES) }, key, bytes.slice(IV_BYTES));
  return new TextDecoder("utf-8", { fatal: true }).decode(plain);
}
