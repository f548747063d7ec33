// Accessible names of the frame's controls in the three languages, for the
// tests that switch language and keep using the header.

export type Language = "en" | "fr" | "de";

// The account menu's button in whatever language is in force.
export const ACCOUNT_BUTTON = /^(Account|Compte|Konto)$/;

export const ACCOUNT: Record<Language, string> = { en: "Account", fr: "Compte", de: "Konto" };
export const WINDOW_SETTINGS: Record<Language, string> = { en: "Window Settings", fr: "Réglages de la fenêtre", de: "Fenstereinstellungen" };
export const HOME_LINK: Record<Language, string> = { en: "ZintRover Home", fr: "Accueil ZintRover", de: "ZintRover-Startseite" };

// The pen button of a phase or plug row.
export function configureButton(language: Language, name: string): string {
  return { en: `Configure ${name}`, fr: `Configurer ${name}`, de: `${name} konfigurieren` }[language];
}
