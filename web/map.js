// The map: coastline, airfields, bullseye points, aircraft, trail, route to
// the target, range rings; and the fuel strip under it. Fed by the /telemetry
// socket, opened only while the map shows. send(name) presses a key as the
// LCD's buttons do; told(sample) hears of every sample, silent() of the
// display's reset after six seconds without one.
import { Key } from "./keys.js";

export function createMap(send, told = () => {}, silent = () => {}) {
  const NS = "http://www.w3.org/2000/svg";
  const svg = document.getElementById("map");
  const $ = (id) => document.getElementById(id);
  // North-up equirectangular projection, longitudes shortened by the cosine
  // of the region's middle latitude: world x = lon * K, world y = -lat;
  // screen = (world - centre) * scale + half the map's size.
  const K = Math.cos(44 * Math.PI / 180);
  const state = {
    centre: { lat: 44.3, lon: 37.5 }, scale: 240, // pixels per degree of latitude
    follow: true, tables: null, sample: null, trail: [], samples: 0, tablesCount: 0,
    drawn: { aircraft: null, route: null }, lastAt: 0,
  };
  const MIN_SCALE = 20, MAX_SCALE = 4000, TRAIL = 900;

  function size() { return { w: svg.clientWidth, h: svg.clientHeight }; }
  function project(lat, lon) {
    const { w, h } = size();
    return [(lon - state.centre.lon) * K * state.scale + w / 2,
            (state.centre.lat - lat) * state.scale + h / 2];
  }
  function unproject(x, y) {
    const { w, h } = size();
    return { lat: state.centre.lat - (y - h / 2) / state.scale,
             lon: state.centre.lon + (x - w / 2) / (K * state.scale) };
  }
  const el = (name, attrs = {}, parent) => {
    const e = document.createElementNS(NS, name);
    for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
    if (parent) parent.appendChild(e);
    return e;
  };
  // Whole numbers rounded as the LCD rounds them (halves to even).
  const fmt = (v) => {
    if (!Number.isFinite(v)) return "–";
    let r = Math.round(v);
    if (Math.abs(v % 1) === 0.5 && r % 2) r -= 1;
    return r.toLocaleString();
  };

  // Coastline (coastline.json, written by tools/map/clip-coastline.mjs): land
  // filled, the coast stroked except along the data's box.
  const coastline = fetch(new URL("coastline.json", import.meta.url)).then((reply) => {
    if (!reply.ok) throw new Error("coastline.json: " + reply.status);
    return reply.json();
  }).then((coast) => {
    const S = coast.scale, [bw, bs, be, bn] = coast.box;
    const onBox = (x, y) => x === bw || x === be || y === bs || y === bn;
    let land = "", line = "";
    for (const ring of coast.rings) {
      let x = 0, y = 0, prev = null;
      for (let i = 0; i < ring.length; i += 2) {
        x += ring[i]; y += ring[i + 1];
        const lon = x / S, lat = y / S;
        const p = (lon * K).toFixed(4) + " " + (-lat).toFixed(4);
        land += (i ? "L" : "M") + p;
        const border = prev && ((prev[0] === lon && (lon === bw || lon === be)) ||
                                (prev[1] === lat && (lat === bs || lat === bn)));
        line += (i && !border ? "L" : "M") + p;
        prev = [lon, lat];
      }
      land += "Z";
      const [fx, fy] = [ring[0] / S, ring[1] / S];
      if (!(onBox(prev[0], prev[1]) && onBox(fx, fy))) line += "L" + (fx * K).toFixed(4) + " " + (-fy).toFixed(4);
    }
    $("land").setAttribute("d", land);
    $("coast").setAttribute("d", line);
  });
  coastline.catch((e) => console.error("the map has no coastline:", e));

  // Places: built once per tables message.
  function buildPlaces() {
    const g = $("places");
    g.textContent = "";
    const t = state.tables;
    t.airfields.forEach((a, i) => {
      const p = el("g", { class: "place airfield", "data-kind": "airfield", "data-index": i }, g);
      el("rect", { x: -4, y: -4, width: 8, height: 8 }, p);
      el("text", {}, p).textContent = a.name;
      el("title", {}, p).textContent = a.name + " (" + a.icao + ")";
      p.addEventListener("click", () => select("airfield", i));
    });
    t.bullseyes.forEach((b, i) => {
      const off = i > 0 && !t.extras;
      const p = el("g", { class: "place bullseye" + (off ? " off" : ""), "data-kind": "bullseye", "data-index": i }, g);
      el("circle", { r: 6 }, p);
      el("path", { d: "M-9 0H9M0-9V9" }, p);
      el("text", {}, p).textContent = b.name;
      el("title", {}, p).textContent = b.name;
      if (!off) p.addEventListener("click", () => select("bullseye", i));
    });
  }

  // Points along the great circle from a to b (degrees), for the route line.
  function greatCircle(a, b, n = 48) {
    const r = Math.PI / 180;
    const v = (p) => [Math.cos(p.lat * r) * Math.cos(p.lon * r), Math.cos(p.lat * r) * Math.sin(p.lon * r), Math.sin(p.lat * r)];
    const [p, q] = [v(a), v(b)];
    const d = Math.acos(Math.min(1, Math.max(-1, p[0] * q[0] + p[1] * q[1] + p[2] * q[2])));
    const out = [];
    for (let i = 0; i <= n; i++) {
      const f = i / n;
      let w;
      if (d < 1e-9) w = p;
      else {
        const s1 = Math.sin((1 - f) * d) / Math.sin(d), s2 = Math.sin(f * d) / Math.sin(d);
        w = [s1 * p[0] + s2 * q[0], s1 * p[1] + s2 * q[1], s1 * p[2] + s2 * q[2]];
      }
      out.push({ lat: Math.atan2(w[2], Math.hypot(w[0], w[1])) / r, lon: Math.atan2(w[1], w[0]) / r });
    }
    out[0] = a; out[n] = b;
    return out;
  }

  function target() {
    const s = state.sample, t = state.tables;
    if (!s || !t || s.page !== 1 && s.page !== 2 && s.page !== 3) return null;
    const list = s.target.kind === "airfield" ? t.airfields : t.bullseyes;
    return list[s.target.index] || null;
  }

  // Range rings: three or four rings at a round step of the distance unit.
  function drawRings(ac) {
    const g = $("rings");
    g.textContent = "";
    const labels = [];
    if (!ac) return labels;
    const s = state.sample, unitKm = s.imperial ? 1.8520042802 : 1;
    const pxPerUnit = state.scale / (60 * 1.8520042802) * unitKm; // 1 degree of latitude = 60 nm
    const steps = [1, 2, 5, 10, 20, 25, 50, 100, 200, 250, 500, 1000];
    const step = steps.find((v) => v * pxPerUnit >= 60) || 1000;
    for (let i = 1; i <= 4; i++) {
      const r = i * step * pxPerUnit;
      el("circle", { class: "ring", cx: ac[0], cy: ac[1], r }, g);
      const text = el("text", { class: "ring-label" }, g);
      text.textContent = i * step + " " + s.units.distance;
      labels.push({ text, at: [ac[0], ac[1] - r], ring: true });
    }
    return labels;
  }

  // Dead reckoning between samples: from the last sample's position along its
  // heading at the ground speed the last two samples show (the true airspeed
  // where they cannot tell: a jump, a burst), for at most half as long again
  // as samples come apart. The LCD is never touched by it.
  function shownPosition(now = performance.now()) {
    const s = state.sample, m = state.motion;
    if (!s || !m) return s ? { lat: s.lat, lon: s.lon } : null;
    const t = Math.max(0, Math.min(now, m.until) - m.at) / 1000;
    const d = m.speed * t, h = (s.heading || 0) * Math.PI / 180;
    return { lat: s.lat + d * Math.cos(h) / 111320,
             lon: s.lon + d * Math.sin(h) / (111320 * Math.cos(s.lat * Math.PI / 180)) };
  }
  function startMotion(s, prev) {
    const now = performance.now();
    state.motion = null;
    if (!prev || !Number.isFinite(s.lat) || !Number.isFinite(s.lon)) return;
    const dt = (now - prev.at) / 1000;
    const ky = 111320, kx = ky * Math.cos(s.lat * Math.PI / 180);
    const moved = Math.hypot((s.lat - prev.lat) * ky, (s.lon - prev.lon) * kx);
    const tas = s.units && s.units.speed === "kts" ? s.tas * 0.514444 : s.tas / 3.6;
    let speed = dt >= 0.1 && dt <= 3 ? moved / dt : NaN;
    if (!(speed <= 1.5 * tas + 30)) speed = tas;
    if (!Number.isFinite(speed) || speed <= 0) return;
    const interval = Math.min(2, Math.max(0.05, dt));
    state.motion = { at: now, until: now + 1500 * interval, speed };
    animate();
  }
  let animating = false;
  function animate() {
    if (animating) return;
    animating = true;
    requestAnimationFrame(function step() {
      const m = state.motion;
      if (!m || !wanted) { animating = false; return; }
      redraw();
      if (performance.now() < m.until) requestAnimationFrame(step);
      else animating = false;
    });
  }

  // Label placement: symbols first (they are never covered), then labels by
  // priority, each in the first of its positions that stays inside the map
  // and clear of all placed so far, else left out. The target's label is
  // placed first and always shown; an off-map target is named at the edge
  // where the route leaves the map.
  const measure = document.createElement("canvas").getContext("2d");
  const widths = new Map();
  function textSize(text) {
    const cs = getComputedStyle(text);
    const font = `${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
    const key = font + "|" + text.textContent;
    let m = widths.get(key);
    if (!m) {
      measure.font = font;
      const t = measure.measureText(text.textContent);
      m = { w: t.width, ascent: t.fontBoundingBoxAscent, h: t.fontBoundingBoxAscent + t.fontBoundingBoxDescent };
      if (widths.size > 400) widths.clear(); // route texts change with every sample
      widths.set(key, m);
    }
    return m;
  }
  const PAD = 2;
  const hit = (a, b) => a.x < b.x + b.w + PAD && b.x < a.x + a.w + PAD && a.y < b.y + b.h + PAD && b.y < a.y + a.h + PAD;
  function inside(b, w, h) { return b.x >= 1 && b.y >= 1 && b.x + b.w <= w - 1 && b.y + b.h <= h - 1; }
  // Candidate boxes around a symbol of half-size r at (x, y).
  function around(x, y, r, size, first) {
    const { w, h } = size, g = 3;
    const all = [[x + r + g, y - h / 2], [x - r - g - w, y - h / 2], [x - w / 2, y - r - g - h], [x - w / 2, y + r + g]];
    if (first) all.unshift(all.splice(first, 1)[0]);
    return all.map(([bx, by]) => ({ x: bx, y: by, w: size.w, h: size.h }));
  }
  // For the target's label: the four positions, then rings further out.
  function farther(x, y, r, size) {
    const all = around(x, y, r, size);
    for (const d of [12, 24, 40, 64, 96, 136, 180])
      for (const a of [0, 180, 270, 90, 315, 225, 45, 135]) {
        const c = Math.cos(a * Math.PI / 180), s = Math.sin(a * Math.PI / 180);
        all.push({ x: x + c * (r + d + size.w / 2) - size.w / 2, y: y + s * (r + d + size.h / 2) - size.h / 2,
                   w: size.w, h: size.h });
      }
    return all;
  }
  const lastSpot = new WeakMap();
  function placeLabels(ac, route, ringLabels) {
    const { w, h } = size();
    const taken = [];
    const box = svg.getBoundingClientRect(), controls = $("map-controls").getBoundingClientRect();
    taken.push({ x: controls.x - box.x, y: controls.y - box.y, w: controls.width, h: controls.height });
    if (ac) taken.push({ x: ac[0] - 16, y: ac[1] - 16, w: 32, h: 32 }); // turned any way
    const places = [...$("places").children].map((p) => {
      const at = p._at, r = p.dataset.kind === "airfield" ? 5 : 9;
      const onMap = at[0] >= 0 && at[1] >= 0 && at[0] <= w && at[1] <= h;
      taken.push({ x: at[0] - r, y: at[1] - r, w: 2 * r, h: 2 * r });
      return { p, at, r, onMap, text: p.querySelector("text"),
               selected: p.classList.contains("selected"), off: p.classList.contains("off") };
    });
    const show = (text, b, origin, m) => {
      text.setAttribute("x", (b.x - origin[0]).toFixed(1));
      text.setAttribute("y", (b.y - origin[1] + m.ascent).toFixed(1));
      text.setAttribute("visibility", "visible");
      taken.push(b);
    };
    const tryPlace = (text, candidates, origin, m, must) => {
      const start = lastSpot.get(text) || 0;
      const order = candidates.map((c, i) => i);
      if (start && start < order.length) order.unshift(order.splice(start, 1)[0]);
      for (const i of order) {
        const b = candidates[i];
        if (inside(b, w, h) && !taken.some((t) => hit(b, t))) { lastSpot.set(text, i); show(text, b, origin, m); return b; }
      }
      if (must) {
        const b = candidates.find((c) => inside(c, w, h)) || clampInto(candidates[0], w, h);
        show(text, b, origin, m);
        return b;
      }
      text.setAttribute("visibility", "hidden");
      return null;
    };
    // The target: beside its symbol, or at the map's edge towards it.
    const goal = places.find((q) => q.selected);
    const leader = $("leader");
    leader.setAttribute("d", "");
    if (goal) {
      const m = textSize(goal.text), sz = { w: m.w, h: m.h };
      if (goal.onMap) {
        // Beside the symbol, else further out with a line back to it.
        const b = tryPlace(goal.text, farther(goal.at[0], goal.at[1], goal.r, sz), goal.at, m, true);
        const cx = b.x + b.w / 2, cy = b.y + b.h / 2;
        if (Math.hypot(cx - goal.at[0], cy - goal.at[1]) > goal.r + 8 + Math.max(b.w, b.h) / 2) {
          const ex = Math.min(Math.max(goal.at[0], b.x), b.x + b.w), ey = Math.min(Math.max(goal.at[1], b.y), b.y + b.h);
          leader.setAttribute("d", `M${goal.at[0].toFixed(1)} ${goal.at[1].toFixed(1)}L${ex.toFixed(1)} ${ey.toFixed(1)}`);
        }
      } else {
        const edge = edgePoint(route, ac, goal.at, w, h);
        const free = [{ x: edge[0] - m.w / 2, y: edge[1] - m.h / 2, w: m.w, h: m.h },
                      ...farther(edge[0], edge[1], 0, sz)].map((c) => clampInto(c, w, h, 4));
        tryPlace(goal.text, free, goal.at, m, true);
      }
    }
    placeRouteLabel(route, w, h, taken);
    // Then the others, the nearest to the aircraft first, dimmed ones last.
    const centre = ac || [w / 2, h / 2];
    const rest = places.filter((q) => q !== goal).sort((a, b) =>
      (a.off - b.off) || (Math.hypot(a.at[0] - centre[0], a.at[1] - centre[1]) - Math.hypot(b.at[0] - centre[0], b.at[1] - centre[1])));
    for (const q of rest) {
      if (!q.onMap) { q.text.setAttribute("visibility", "hidden"); continue; }
      const m = textSize(q.text);
      tryPlace(q.text, around(q.at[0], q.at[1], q.r, { w: m.w, h: m.h }), q.at, m, false);
    }
    for (const ring of ringLabels) {
      const m = textSize(ring.text);
      const b = { x: ring.at[0] + 3, y: ring.at[1] - 3 - m.h, w: m.w, h: m.h };
      tryPlace(ring.text, [b], [0, 0], m, false);
    }
  }
  function clampInto(b, w, h, inset = 1) {
    return { ...b, x: Math.min(Math.max(b.x, inset), w - inset - b.w), y: Math.min(Math.max(b.y, inset), h - inset - b.h) };
  }
  // Where the route from the aircraft to an off-map target leaves the map
  // (or the target's direction clamped to the map's edge).
  function edgePoint(route, ac, at, w, h) {
    if (route) {
      let last = null;
      for (const p of route) if (p[0] >= 0 && p[1] >= 0 && p[0] <= w && p[1] <= h) last = p;
      if (last) return last;
    }
    return [Math.min(Math.max(at[0], 0), w), Math.min(Math.max(at[1], 0), h)];
  }
  // The route's label boxed beside the middle of the line's part on the map,
  // else further along it, on either side.
  function placeRouteLabel(route, w, h, taken) {
    const tag = $("route-tag"), label = $("route-label"), rect = $("route-box");
    if (!route) { tag.setAttribute("visibility", "hidden"); return; }
    const seen = route.filter((p) => p[0] >= 0 && p[1] >= 0 && p[0] <= w && p[1] <= h);
    const line = seen.length >= 2 ? seen : route;
    const m = textSize(label), bw = m.w + 10, bh = m.h + 4;
    const a = line[0], z = line[line.length - 1];
    const len = Math.hypot(z[0] - a[0], z[1] - a[1]) || 1;
    const nx = -(z[1] - a[1]) / len, ny = (z[0] - a[0]) / len; // normal to the line
    const off = Math.abs(nx) * bw / 2 + Math.abs(ny) * bh / 2 + 6;
    const candidates = [];
    for (const f of [0.5, 0.4, 0.6, 0.3, 0.7, 0.2, 0.8]) {
      const p = line[Math.min(line.length - 1, Math.round(f * (line.length - 1)))];
      for (const side of [1, -1])
        candidates.push({ x: p[0] + side * nx * off - bw / 2, y: p[1] + side * ny * off - bh / 2, w: bw, h: bh });
    }
    const start = lastSpot.get(label) || 0;
    const order = candidates.map((c, i) => i);
    if (start && start < order.length) order.unshift(order.splice(start, 1)[0]);
    for (const i of order) {
      const b = candidates[i];
      if (!inside(b, w, h) || taken.some((t) => hit(b, t))) continue;
      lastSpot.set(label, i);
      rect.setAttribute("x", b.x.toFixed(1)); rect.setAttribute("y", b.y.toFixed(1));
      rect.setAttribute("width", bw.toFixed(1)); rect.setAttribute("height", bh.toFixed(1));
      label.setAttribute("x", (b.x + 5).toFixed(1));
      label.setAttribute("y", (b.y + 2 + m.ascent).toFixed(1));
      tag.setAttribute("visibility", "visible");
      taken.push(b);
      return;
    }
    tag.setAttribute("visibility", "hidden");
  }

  function redraw() {
    const s = state.sample, t = state.tables;
    const { w, h } = size();
    if (!w || !h) return;
    const here = s && Number.isFinite(s.lat) && Number.isFinite(s.lon) ? shownPosition() : null;
    if (state.follow && here) state.centre = here;
    const k = state.scale;
    $("world").setAttribute("transform",
      `matrix(${k} 0 0 ${k} ${w / 2 - state.centre.lon * K * k} ${h / 2 + state.centre.lat * k})`);
    if (t) {
      for (const p of $("places").children) {
        const list = p.dataset.kind === "airfield" ? t.airfields : t.bullseyes;
        const at = project(list[p.dataset.index].lat, list[p.dataset.index].lon);
        p._at = at;
        p.setAttribute("transform", `translate(${at[0].toFixed(2)} ${at[1].toFixed(2)})`);
        p.classList.toggle("selected", !!s && s.target.kind === p.dataset.kind &&
                                       s.target.index === Number(p.dataset.index));
      }
    }
    const aircraft = $("aircraft");
    if (!here) {
      aircraft.setAttribute("visibility", "hidden");
      state.drawn.aircraft = null;
      $("trail-head").setAttribute("d", "");
      if (t) placeLabels(null, null, drawRings(null));
      $("route").setAttribute("d", "");
      return;
    }
    const ac = project(here.lat, here.lon);
    state.drawn.aircraft = ac;
    aircraft.setAttribute("visibility", "visible");
    aircraft.setAttribute("transform",
      `translate(${ac[0].toFixed(2)} ${ac[1].toFixed(2)}) rotate(${(s.heading || 0).toFixed(1)})`);
    $("trail").setAttribute("d", state.trail.length > 1
      ? state.trail.map((p, i) => (i ? "L" : "M") + project(p.lat, p.lon).map((v) => v.toFixed(1)).join(" ")).join("")
      : "");
    const head = state.trail[state.trail.length - 1];
    $("trail-head").setAttribute("d", head
      ? "M" + project(head.lat, head.lon).map((v) => v.toFixed(1)).join(" ") + "L" + ac[0].toFixed(1) + " " + ac[1].toFixed(1)
      : "");
    const rings = drawRings(ac);
    const goal = target();
    const route = $("route");
    let points = null;
    if (goal && s.target.course) {
      points = greatCircle(here, goal).map((p) => project(p.lat, p.lon));
      route.setAttribute("d", points.map((p, i) => (i ? "L" : "M") + p[0].toFixed(2) + " " + p[1].toFixed(2)).join(""));
      $("route-course").textContent = s.target.course;
      $("route-distance").textContent = s.target.distance + " " + s.units.distance;
    } else {
      route.setAttribute("d", "");
    }
    state.drawn.route = points;
    if (t) placeLabels(ac, points, rings);
  }

  function drawFuel() {
    const s = state.sample;
    if (!s) return;
    const m = " " + s.units.mass;
    const airfield = s.airfield >= 0 && state.tables ? state.tables.airfields[s.airfield] : null;
    $("fuel-total").textContent = fmt(s.fuel) + m;
    $("fuel-flow").textContent = fmt(s.flow) + m + "/min";
    $("fuel-bingo").textContent = airfield && s.bingo > 0 ? fmt(s.bingo) + m + " (" + airfield.icao + ")" : "–";
    $("fuel-margin").textContent = airfield && s.bingo > 0 ? fmt(s.fuel - s.bingo) + m : "–";
    $("fuel-left").textContent = s.flow > 0 ? fmt(s.fuel / s.flow) + " min" : "–";
    $("fuel").classList.toggle("warning", !!s.bingoWarning);
  }

  function onSample(s) {
    const prev = state.sample && Number.isFinite(state.sample.lat)
      ? { lat: state.sample.lat, lon: state.sample.lon, at: state.sampleAt } : null;
    state.sample = s;
    state.sampleAt = performance.now();
    startMotion(s, prev);
    state.samples++;
    state.lastAt = Date.now();
    const last = state.trail[state.trail.length - 1];
    if (Number.isFinite(s.lat) && Number.isFinite(s.lon) &&
        (!last || Math.abs(last.lat - s.lat) + Math.abs(last.lon - s.lon) > 0.0005)) {
      state.trail.push({ lat: s.lat, lon: s.lon });
      if (state.trail.length > TRAIL) state.trail.splice(0, state.trail.length - TRAIL);
    }
    $("map-note").textContent = "";
    redraw();
    drawFuel();
    told(s);
    pursue(false);
  }

  // Tapping a place selects it as the matching key presses would, all sent
  // at once: Tavolir plays them one after the other, each a press of its own.
  // On the flight page Stop changes the target's kind and Next or Previous
  // step through the list; on the airfield page the media keys choose the
  // airfield shown (Stop the first, Play/Pause the last). A sample that comes
  // once the presses should be over and still shows another target gets the
  // remaining presses sent again, twice at most.
  let goal = null, tries = 0, doneAt = 0, expect = null, noteTimer = 0;
  const PRESS_MS = 70;
  function tell(text) {
    const note = $("map-note");
    note.textContent = text;
    note.classList.add("tell");
    clearTimeout(noteTimer);
    noteTimer = setTimeout(() => { note.classList.remove("tell"); note.textContent = ""; }, 4000);
  }
  function select(kind, index) {
    const s = state.sample;
    if (!s) { tell("no telemetry yet: nothing to select"); return; }
    if (s.page === 3) { tell("the failure page: A goes back to the flight page, where a tap chooses the target"); return; }
    if (s.page === 2 && kind !== "airfield") { tell("the airfield page shows airfields: A goes back to the flight page to choose a bullseye point"); return; }
    goal = { kind, index, page: s.page };
    tries = 0;
    pursue(true);
  }
  // The presses from what is shown (or what the last presses will have made
  // of it) to the goal.
  function presses(from) {
    const steps = (a, b) => a < b ? Array(b - a).fill(Key.Next) : Array(a - b).fill(Key.Previous);
    if (goal.page === 2) {
      const ways = [steps(from.airfield, goal.index), [Key.Stop, ...steps(0, goal.index)],
                    [Key.PlayPause, ...steps(20, goal.index)]];
      return ways.reduce((a, b) => b.length < a.length ? b : a);
    }
    if (from.kind !== goal.kind)
      return [Key.Stop, ...steps(goal.kind === "airfield" ? from.airfield : from.bullseye, goal.index)];
    return steps(from.index, goal.index);
  }
  function pursue(tapped) {
    const s = state.sample;
    if (!goal || !s) return;
    if (s.page !== goal.page) { goal = null; return; } // the keys mean other things now
    const shown = s.page === 2 ? s.airfield === goal.index
      : s.target.kind === goal.kind && s.target.index === goal.index;
    if (shown) { goal = null; return; }
    // A sample from before the last presses were over does not show them yet.
    const settled = state.sampleAt >= doneAt;
    if (!tapped && !settled) return;
    const from = !settled && expect ? expect
      : { kind: s.target.kind, index: s.target.index, airfield: s.airfield, bullseye: s.bullseye };
    if (!tapped && ++tries > 2) { goal = null; return; }
    const list = presses(from);
    expect = goal.page === 2 ? { ...from, airfield: goal.index }
      : { kind: goal.kind, index: goal.index,
          airfield: goal.kind === "airfield" ? goal.index : from.airfield,
          bullseye: goal.kind === "bullseye" ? goal.index : from.bullseye };
    doneAt = performance.now() + list.length * PRESS_MS + 150;
    for (const p of list) send(p);
  }

  // Zoom: buttons, wheel, pinch; dragging pans and stops following.
  function zoomAt(factor, x, y) {
    const { w, h } = size();
    if (x === undefined || state.follow) { x = w / 2; y = h / 2; }
    const before = unproject(x, y);
    state.scale = Math.min(MAX_SCALE, Math.max(MIN_SCALE, state.scale * factor));
    const after = unproject(x, y);
    state.centre = { lat: state.centre.lat + before.lat - after.lat, lon: state.centre.lon + before.lon - after.lon };
    redraw();
  }
  function setFollow(on) {
    state.follow = on;
    $("follow").setAttribute("aria-pressed", on ? "true" : "false");
    redraw();
  }
  $("zoom-in").addEventListener("click", () => zoomAt(1.5));
  $("zoom-out").addEventListener("click", () => zoomAt(1 / 1.5));
  $("follow").addEventListener("click", () => setFollow(!state.follow));
  svg.addEventListener("wheel", (e) => {
    e.preventDefault();
    const r = svg.getBoundingClientRect();
    zoomAt(Math.pow(1.0015, -e.deltaY), e.clientX - r.left, e.clientY - r.top);
  }, { passive: false });
  const pointers = new Map();
  let pinch = null;
  svg.addEventListener("pointerdown", (e) => {
    if (e.target.closest(".place")) return;
    try { svg.setPointerCapture(e.pointerId); } catch { /* a pointer already gone */ }
    pointers.set(e.pointerId, { x: e.clientX, y: e.clientY });
    if (pointers.size === 2) {
      const [a, b] = [...pointers.values()];
      pinch = { d: Math.hypot(a.x - b.x, a.y - b.y), scale: state.scale };
    }
  });
  svg.addEventListener("pointermove", (e) => {
    const p = pointers.get(e.pointerId);
    if (!p) return;
    const dx = e.clientX - p.x, dy = e.clientY - p.y;
    p.x = e.clientX; p.y = e.clientY;
    if (pointers.size === 2 && pinch) {
      const [a, b] = [...pointers.values()];
      const r = svg.getBoundingClientRect();
      const factor = pinch.scale * Math.hypot(a.x - b.x, a.y - b.y) / pinch.d / state.scale;
      zoomAt(factor, (a.x + b.x) / 2 - r.left, (a.y + b.y) / 2 - r.top);
    } else if (pointers.size === 1 && (dx || dy)) {
      if (state.follow) setFollow(false);
      state.centre = { lat: state.centre.lat + dy / state.scale, lon: state.centre.lon - dx / (K * state.scale) };
      redraw();
    }
  });
  const lift = (e) => { pointers.delete(e.pointerId); if (pointers.size < 2) pinch = null; };
  svg.addEventListener("pointerup", lift);
  svg.addEventListener("pointercancel", lift);
  new ResizeObserver(() => redraw()).observe(svg);

  // The telemetry socket, open while the map shows; reconnects like /ws.
  let ws = null, wanted = false, wait = 100;
  function open() {
    const s = ws = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/telemetry");
    s.onopen = () => { wait = 100; };
    s.onmessage = (e) => {
      let m;
      try { m = JSON.parse(e.data); } catch { return; }
      if (m.type === "tables") { state.tables = m; state.tablesCount++; buildPlaces(); redraw(); }
      else if (m.type === "sample") onSample(m);
    };
    s.onclose = () => {
      if (ws !== s) return;
      ws = null;
      if (wanted) { setTimeout(() => { if (wanted && !ws) open(); }, wait); wait = Math.min(wait * 2, 500); }
    };
  }
  // Without samples the note says what the telemetry listener hears instead.
  let linkWords = null;
  const quiet = () => !state.sample || Date.now() - state.lastAt > 3000;
  function note() {
    if (!quiet()) return;
    if (linkWords && linkWords.state !== "receiving") $("map-note").textContent = linkWords.link;
    else if (state.sample) $("map-note").textContent = "no telemetry";
  }
  setInterval(() => {
    note();
    if (state.sample && Date.now() - state.lastAt > 6500) silent();
  }, 1000);
  return {
    state, project, redraw, select, coastline,
    link(words) { linkWords = words; note(); },
    shown(on) {
      wanted = on;
      if (on && !ws) open();
      if (!on && ws) { const s = ws; ws = null; s.close(); }
      if (on) redraw();
    },
  };
}
