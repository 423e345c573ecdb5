// A bar chart in plain SVG: one bar per row, its height in proportion to
// the largest value (bars.ts).
import { HEIGHT, barHeights } from './bars';

export interface Bar { label: string; value: number | string; shown: string }

const SLOT = 44;
const TOP = 8;
const BOTTOM = 22;

export function BarChart({ title, bars, testId }: { title: string; bars: Bar[]; testId?: string }) {
  const heights = barHeights(bars.map((b) => b.value));
  const width = Math.max(bars.length, 4) * SLOT;
  // Every label when they fit, else about eight of them.
  const every = Math.max(1, Math.ceil(bars.length / 8));
  return (
    <figure class="bar-chart" data-testid={testId}>
      <figcaption>{title}</figcaption>
      {bars.length === 0 ? <p class="muted">Sin ventas en este periodo.</p> : (
        <svg viewBox={`0 0 ${width} ${HEIGHT + TOP + BOTTOM}`} role="img" aria-label={title}>
          <line x1="0" x2={width} y1={TOP + HEIGHT} y2={TOP + HEIGHT} class="axis" />
          {bars.map((b, i) => (
            <g key={b.label} class="bar" data-label={b.label}>
              <title>{`${b.label}: ${b.shown}`}</title>
              <rect x={i * SLOT + 6} y={TOP + HEIGHT - heights[i]!} width={SLOT - 12} height={heights[i]!} rx="3" />
              {i % every === 0 && (
                <text x={i * SLOT + SLOT / 2} y={TOP + HEIGHT + 16} text-anchor="middle">{b.label}</text>
              )}
            </g>
          ))}
        </svg>
      )}
    </figure>
  );
}
