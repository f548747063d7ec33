// An attitude indicator drawn as SVG: sky and ground turned by the roll and
// moved by the pitch behind a fixed aircraft mark, with the pitch ladder and
// the roll scale. No frame; `size` is its width and height in pixels.

import { useTranslations } from "../../../i18n/I18nProvider";

const PX_PER_DEGREE = 2;
const ROLL_TICKS = [-60, -45, -30, -20, -10, 0, 10, 20, 30, 45, 60];

export function AttitudeIndicator({ roll, pitch, size = 262 }: { roll: number; pitch: number; size?: number }) {
  const t = useTranslations("OperatorUISection.component");
  const r = 100;
  // Pitch beyond the drawn ladder stays at its end.
  const shift = Math.max(-90, Math.min(90, pitch)) * PX_PER_DEGREE;
  const clip = `attitude-clip-${size}`;
  return (
    <svg width={size} height={size} viewBox="-100 -100 200 200" role="img" aria-label={t("attitude", { roll: roll.toFixed(2), pitch: pitch.toFixed(2) })} data-testid="attitude-indicator">
      <defs>
        <clipPath id={clip}>
          <circle r={r} />
        </clipPath>
      </defs>
      <g clipPath={`url(#${clip})`}>
        <g transform={`rotate(${-roll}) translate(0 ${shift})`}>
          <rect x={-300} y={-400} width={600} height={400} fill="#3b82c4" />
          <rect x={-300} y={0} width={600} height={400} fill="#8a5a2b" />
          <line x1={-300} x2={300} y1={0} y2={0} stroke="white" strokeWidth={1.5} />
          {[-30, -20, -10, 10, 20, 30].map((deg) => {
            const y = -deg * PX_PER_DEGREE;
            const half = deg % 20 === 0 ? 24 : 14;
            return (
              <g key={deg}>
                <line x1={-half} x2={half} y1={y} y2={y} stroke="white" strokeWidth={1.2} />
                <text x={half + 4} y={y + 3} fontSize={8} fill="white">
                  {Math.abs(deg)}
                </text>
              </g>
            );
          })}
        </g>
        <g transform={`rotate(${-roll})`}>
          <path d="M 0 -86 l -5 -8 h 10 z" fill="white" />
        </g>
        {ROLL_TICKS.map((deg) => (
          <line key={deg} x1={0} x2={0} y1={-r} y2={deg % 30 === 0 ? -88 : -93} stroke="white" strokeWidth={deg === 0 ? 2.5 : 1.5} transform={`rotate(${deg})`} />
        ))}
      </g>
      <g stroke="#facc15" strokeWidth={4} strokeLinecap="round" fill="none">
        <path d="M -60 0 H -22 l 8 8" />
        <path d="M 60 0 H 22 l -8 8" />
      </g>
      <circle r={3} fill="#facc15" />
    </svg>
  );
}
