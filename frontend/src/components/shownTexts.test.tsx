// What components show of their own, in each language: none of it may stay
// in English when another language is chosen.

import { afterEach, describe, expect, it, vi } from "vitest";
import type { ReactNode } from "react";
import { installFakeBackEnd } from "../testing/fakeBackEnd";
import { renderIn, textOf } from "../testing/renderIn";

installFakeBackEnd();
vi.mock("sonner", () => ({ toast: Object.assign(vi.fn(), { success: vi.fn(), dismiss: vi.fn(), error: vi.fn() }) }));

const { useI18nStore } = await import("../i18n/i18nStore");
const { HomePage } = await import("./home/HomePage");
const { YamlErrorPanel } = await import("./studio/StudioPage");
const { DashboardProcedureList } = await import("./sheets/ProcedureConfigSheet");
const { OutcomeBadge, PlugLight } = await import("./run/OutcomeBadge");
const { NumberDisplay } = await import("./results/NumberDisplay");
const { ValidatorChips } = await import("./results/Chips");
const { ComponentRenderer } = await import("./prompts/ComponentRenderer");
const { NoOptions } = await import("./prompts/renderers/frame");

afterEach(() => useI18nStore.setState({ i18n: "en" }));

const prompt = (component: Record<string, unknown>, value: unknown = "") => (
  <ComponentRenderer component={{ key: "k", ...component } as never} value={value as never} onChange={() => {}} disabled={false} error={null} />
);

// Each case: what is drawn, then for English, French and German a text the
// markup must hold (attributes included).
const CASES: [string, ReactNode, [string, string, string][]][] = [
  ["the home page's templates section", <HomePage />, [
    ["Templates", "Modèles", "Vorlagen"],
    ["Start with ready-made test procedures from our templates repository", "Démarrez avec des procédures de test prêtes à l'emploi issues de notre dépôt de modèles", "Mit fertigen Testprozeduren aus unserem Vorlagen-Repository starten"],
  ]],
  ["the studio's panel for many findings", <YamlErrorPanel count={3} />, [
    ["Found 3 validation errors in your procedure file.", "3 erreurs de validation trouvées dans votre fichier de procédure.", "3 Validierungsfehler in Ihrer Prozedurdatei gefunden."],
  ]],
  ["an empty list of dashboard procedures", <DashboardProcedureList loading={false} procedures={[]} refresh={() => {}} onLink={() => {}} signedIn />, [
    ["No procedures found", "Aucune procédure trouvée", "Keine Prozeduren gefunden"],
    ["Refresh", "Actualiser", "Aktualisieren"],
  ]],
  ["a dashboard procedure's link button", <DashboardProcedureList loading={false} procedures={[{ id: "p1", name: "Bench" }]} refresh={() => {}} onLink={() => {}} signedIn />, [
    ['aria-label="Link Bench"', 'aria-label="Lier Bench"', 'aria-label="Bench verknüpfen"'],
  ]],
  ["outcome badges and a plug's light", <>{["pass", "fail", "bogus"].map((s) => <OutcomeBadge key={s} state={s} />)}<PlugLight status="active" /></>, [
    ["Pass", "Réussi", "Bestanden"],
    ["Fail", "Échec", "Fehlgeschlagen"],
    ["Error", "Erreur", "Fehler"],
    ["Active", "Actif", "Aktiv"],
  ]],
  ["a shortened number", <NumberDisplay value={3.14159265} digits={3} />, [
    ['aria-label="3.142 (Click for full precision: 3.14159265)"', 'aria-label="3.142 (cliquez pour la précision complète : 3.14159265)"', 'aria-label="3.142 (klicken für volle Genauigkeit: 3.14159265)"'],
  ]],
  ["a limit that could not judge a measured value", <ValidatorChips validators={[{ operator: "<", expected_value: 10, outcome: "UNSET" }]} value="abc" passed={false} measured />, [
    ["not judged", "non évalué", "nicht bewertet"],
  ]],
  ["an operator switch not yet set", prompt({ type: "switch", label: "Lid closed", required: true }), [
    ["Unset", "Non défini", "Nicht gesetzt"],
    ['aria-label="Required"', 'aria-label="Obligatoire"', 'aria-label="Erforderlich"'],
  ]],
  ["an operator number field's step buttons", prompt({ type: "number_input" }), [
    ['aria-label="Decrement"', 'aria-label="Diminuer"', 'aria-label="Verringern"'],
    ['aria-label="Increment"', 'aria-label="Augmenter"', 'aria-label="Erhöhen"'],
  ]],
  ["an operator image without a source", prompt({ type: "image" }), [["No image", "Aucune image", "Kein Bild"]]],
  ["an operator multi-select with nothing chosen", prompt({ type: "multiselect", options: [{ value: "a", label: "A" }] }, []), [
    ["Select options...", "Choisissez des options...", "Optionen auswählen..."],
  ]],
  ["an operator horizon", prompt({ type: "artificial_horizon" }, { roll: 1, pitch: 2 }), [
    ["Roll", "Roulis", "Rollwinkel"],
    ['aria-label="Roll 1.00°, pitch 2.00°"', 'aria-label="Roulis 1.00°, tangage 2.00°"', 'aria-label="Rollwinkel 1.00°, Nickwinkel 2.00°"'],
  ]],
  ["an operator component of an unknown type", prompt({ type: "gauge" }), [
    ["Unknown component type: gauge", "Type de composant inconnu : gauge", "Unbekannter Komponententyp: gauge"],
  ]],
  ["a choice without options", <NoOptions />, [["No options configured", "Aucune option configurée", "Keine Optionen konfiguriert"]]],
];

const escaped = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

describe("the texts components show", () => {
  it.each(CASES)("follow the language in force: %s", async (_what, node, texts) => {
    for (const [i, language] of (["en", "fr", "de"] as const).entries()) {
      const html = (await renderIn(language, node)).replace(/&#x27;/g, "'");
      const shown = textOf(html);
      for (const text of texts) {
        const wanted = text[i]!;
        expect(wanted.startsWith("aria-label=") ? html : shown, `${language}: ${wanted}`).toContain(wanted);
        // Nor is the English text there beside it.
        if (i > 0 && text[0] !== wanted) expect(wanted.startsWith("aria-label=") ? html : shown, language).not.toMatch(new RegExp(`\\b${escaped(text[0])}(?![\\p{L}])`, "u"));
      }
    }
  });
});
