import { useTranslations } from "../../i18n/I18nProvider";
import type { AxisLabels } from "./values";

// The fallback names of unlabelled axes.
export function useAxisNames(): AxisLabels {
  const t = useTranslations("StudioPage.components.multiDimChart");
  return { xAxis: t("axis.xAxis"), ySeries: t("axis.ySeries") };
}
