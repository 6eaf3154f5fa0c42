// Clips Natural Earth's land (public domain; the 1:10m edition from the npm
// package world-atlas) to the region of Tavolir's map and writes it to
// web/coastline.json, which is committed so that the default build needs no
// npm. Run after `npm ci` here: node clip-coastline.mjs
//
// Output: {"scale":S,"box":[west,south,east,north],"rings":[[x0,y0,dx1,dy1,...],...]}
// with x = round(lon * S), y = round(lat * S), every point after the first as
// the difference from the one before. Rings are land outlines clipped to the box.
import { readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { feature } from "topojson-client";

const here = path.dirname(fileURLToPath(import.meta.url));
const out = path.resolve(here, "../../web/coastline.json");
const land = JSON.parse(readFileSync(path.join(here, "node_modules/world-atlas/land-10m.json"), "utf8"));

// The airfields lie within 42.8-45.8 N, 33.3-41.2 E; the user's bullseye
// within 40-48 N, 30-45 E: the box holds both with a margin.
const [W, S, E, N] = [29.5, 39.5, 45.5, 48.5];
const SCALE = 1000;            // points on a 1/1000 degree grid (about 110 m)
const TOLERANCE = 0.0015;      // simplification, degrees (about 170 m)

// Sutherland-Hodgman against one edge of the box.
function clipEdge(ring, inside, cut) {
  const out = [];
  for (let i = 0; i < ring.length; i++) {
    const a = ring[(i + ring.length - 1) % ring.length], b = ring[i];
    const ia = inside(a), ib = inside(b);
    if (ib) { if (!ia) out.push(cut(a, b)); out.push(b); }
    else if (ia) out.push(cut(a, b));
  }
  return out;
}
const atX = (x) => (a, b) => [x, a[1] + (b[1] - a[1]) * (x - a[0]) / (b[0] - a[0])];
const atY = (y) => (a, b) => [a[0] + (b[0] - a[0]) * (y - a[1]) / (b[1] - a[1]), y];
function clip(ring) {
  ring = clipEdge(ring, (p) => p[0] >= W, atX(W));
  ring = clipEdge(ring, (p) => p[0] <= E, atX(E));
  ring = clipEdge(ring, (p) => p[1] >= S, atY(S));
  ring = clipEdge(ring, (p) => p[1] <= N, atY(N));
  return ring;
}

// Douglas-Peucker on an open run of points.
function simplify(points) {
  if (points.length < 3) return points;
  const keep = new Uint8Array(points.length);
  keep[0] = keep[points.length - 1] = 1;
  const stack = [[0, points.length - 1]];
  while (stack.length) {
    const [i, j] = stack.pop();
    const [ax, ay] = points[i], [bx, by] = points[j];
    const dx = bx - ax, dy = by - ay, len = Math.hypot(dx, dy) || 1e-12;
    let worst = -1, at = -1;
    for (let k = i + 1; k < j; k++) {
      const d = Math.abs(dy * (points[k][0] - ax) - dx * (points[k][1] - ay)) / len;
      if (d > worst) { worst = d; at = k; }
    }
    if (worst > TOLERANCE) { keep[at] = 1; stack.push([i, at], [at, j]); }
  }
  return points.filter((_, k) => keep[k]);
}

const rings = [];
for (const f of feature(land, land.objects.land).features) {
  const polygons = f.geometry.type === "Polygon" ? [f.geometry.coordinates] : f.geometry.coordinates;
  for (const polygon of polygons)
    for (const ring of polygon) {
      const open = ring.slice(0, -1);
      if (!open.some(([x, y]) => x >= W && x <= E && y >= S && y <= N) &&
          !(open.some(([x]) => x < W) && open.some(([x]) => x > E))) continue;
      const clipped = clip(open);
      if (clipped.length < 3) continue;
      // A closed run has no chord: simplify it as two halves.
      const half = clipped.length >> 1;
      const simple = [...simplify(clipped.slice(0, half + 1)).slice(0, -1),
                      ...simplify([...clipped.slice(half), clipped[0]]).slice(0, -1)];
      let px = 0, py = 0;
      const encoded = [];
      for (const [lon, lat] of simple) {
        const x = Math.round(lon * SCALE), y = Math.round(lat * SCALE);
        if (encoded.length && x === px && y === py) continue;
        encoded.push(x - px, y - py);
        px = x; py = y;
      }
      if (encoded.length >= 6) rings.push(encoded);
    }
}
const data = JSON.stringify({ scale: SCALE, box: [W, S, E, N], rings });
writeFileSync(out, data + "\n");
console.log(`${rings.length} rings, ${rings.reduce((n, r) => n + r.length / 2, 0)} points, ${data.length} bytes`);
