// The line chart of a multi-dimensional value: the x axis as the
// horizontal axis (with more than one series), one line per other series.

import { useMemo } from "react";
import { CartesianGrid, Legend, Line, LineChart, ResponsiveContainer, Tooltip, XAxis, YAxis } from "recharts";
import { useTranslations } from "../../i18n/I18nProvider";
import { CHART_COLORS, chartRows, chartSeries, uniqueNames, valueRange, type MultiDimValue } from "./values";

const twoDecimals = (v: unknown) => (typeof v === "number" ? String(Math.round(v * 100) / 100) : String(v));

export default function MultiDimChart({ value }: { value: MultiDimValue }) {
  const t = useTranslations("StudioPage.components.multiDimChart");
  const { rows, names, lines } = useMemo(() => {
    const series = chartSeries(value, { xAxis: t("axis.xAxis"), ySeries: t("axis.ySeries") }).filter((s) => s.data.length > 0);
    const names = uniqueNames(series.map((s) => s.label));
    const rows = chartRows(
      series.map((s, i) => ({ name: names[i]!, data: s.data })),
      t("value.true"),
      t("value.false"),
    );
    return { rows, names, lines: names.length === 1 ? names : names.slice(1) };
  }, [value, t]);
  if (names.length === 0) {
    return (
      <div className="flex flex-col items-center gap-1 py-6 text-sm text-muted-foreground" data-testid="chart-empty">
        {value.title && <span className="font-medium text-foreground">{value.title}</span>}
        {t("empty.noChartData")}
      </div>
    );
  }
  const range = valueRange(rows, lines);
  return (
    <div className="flex flex-col gap-1" data-testid="multi-dim-chart" data-series={JSON.stringify(names)} data-x={names.length > 1 ? JSON.stringify(rows.map((r) => r[names[0]!])) : undefined}>
      {value.title && <h5 className="text-center text-sm font-medium">{value.title}</h5>}
      <div className="h-80 w-full">
        <ResponsiveContainer width="100%" height="100%">
          <LineChart data={rows} margin={{ top: 8, right: 16, bottom: 8, left: 8 }}>
            <CartesianGrid strokeDasharray="3 3" vertical={false} />
            {names.length > 1 && <XAxis dataKey={names[0]} label={{ value: names[0], position: "insideBottom", offset: -4 }} tick={{ fontSize: 11 }} />}
            <YAxis domain={range ?? ["auto", "auto"]} tickFormatter={twoDecimals} tick={{ fontSize: 11 }} width={56} />
            <Tooltip />
            <Legend verticalAlign="top" />
            {lines.map((name, i) => (
              <Line key={name} type="linear" dataKey={name} stroke={CHART_COLORS[i % CHART_COLORS.length]} strokeWidth={2} dot={false} activeDot={{ r: 4 }} isAnimationActive={false} />
            ))}
          </LineChart>
        </ResponsiveContainer>
      </div>
    </div>
  );
}
