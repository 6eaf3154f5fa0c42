// The map: coastline, airfields, bullseye points, aircraft, trail, route to
// the target, range rings; and the fuel strip under it. Fed by the /telemetry
// socket, opened only while the map shows. send(name) presses a key as the
// LCD's buttons do.
export function createMap(send) {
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
      el("text", { x: 7, y: 4 }, p).textContent = a.name;
      el("title", {}, p).textContent = a.name + " (" + a.icao + ")";
      p.addEventListener("click", () => select("airfield", i));
    });
    t.bullseyes.forEach((b, i) => {
      const off = i > 0 && !t.extras;
      const p = el("g", { class: "place bullseye" + (off ? " off" : ""), "data-kind": "bullseye", "data-index": i }, g);
      el("circle", { r: 6 }, p);
      el("path", { d: "M-9 0H9M0-9V9" }, p);
      el("text", { x: 9, y: -7 }, p).textContent = b.name;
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
    if (!ac) return;
    const s = state.sample, unitKm = s.imperial ? 1.8520042802 : 1;
    const pxPerUnit = state.scale / (60 * 1.8520042802) * unitKm; // 1 degree of latitude = 60 nm
    const steps = [1, 2, 5, 10, 20, 25, 50, 100, 200, 250, 500, 1000];
    const step = steps.find((v) => v * pxPerUnit >= 60) || 1000;
    for (let i = 1; i <= 4; i++) {
      const r = i * step * pxPerUnit;
      el("circle", { class: "ring", cx: ac[0], cy: ac[1], r }, g);
      el("text", { class: "ring-label", x: ac[0] + 3, y: ac[1] - r - 3 }, g).textContent = i * step + " " + s.units.distance;
    }
  }

  function redraw() {
    const s = state.sample, t = state.tables;
    const { w, h } = size();
    if (!w || !h) return;
    if (state.follow && s) state.centre = { lat: s.lat, lon: s.lon };
    const k = state.scale;
    $("world").setAttribute("transform",
      `matrix(${k} 0 0 ${k} ${w / 2 - state.centre.lon * K * k} ${h / 2 + state.centre.lat * k})`);
    if (t) {
      for (const p of $("places").children) {
        const list = p.dataset.kind === "airfield" ? t.airfields : t.bullseyes;
        const at = project(list[p.dataset.index].lat, list[p.dataset.index].lon);
        p.setAttribute("transform", `translate(${at[0].toFixed(2)} ${at[1].toFixed(2)})`);
        p.classList.toggle("selected", !!s && s.target.kind === p.dataset.kind &&
                                       s.target.index === Number(p.dataset.index));
      }
    }
    const aircraft = $("aircraft");
    if (!s || !Number.isFinite(s.lat) || !Number.isFinite(s.lon)) {
      aircraft.setAttribute("visibility", "hidden");
      state.drawn.aircraft = null;
      return;
    }
    const ac = project(s.lat, s.lon);
    state.drawn.aircraft = ac;
    aircraft.setAttribute("visibility", "visible");
    aircraft.setAttribute("transform",
      `translate(${ac[0].toFixed(2)} ${ac[1].toFixed(2)}) rotate(${(s.heading || 0).toFixed(1)})`);
    $("trail").setAttribute("d", state.trail.length > 1
      ? state.trail.map((p, i) => (i ? "L" : "M") + project(p.lat, p.lon).map((v) => v.toFixed(1)).join(" ")).join("")
      : "");
    drawRings(ac);
    const goal = target();
    const route = $("route"), label = $("route-label");
    if (goal && s.target.course) {
      const points = greatCircle({ lat: s.lat, lon: s.lon }, goal).map((p) => project(p.lat, p.lon));
      state.drawn.route = points;
      route.setAttribute("d", points.map((p, i) => (i ? "L" : "M") + p[0].toFixed(2) + " " + p[1].toFixed(2)).join(""));
      $("route-course").textContent = s.target.course;
      $("route-distance").textContent = s.target.distance + " " + s.units.distance;
      // The label near the aircraft, where it stays in view when the target is far.
      let mid = points[points.length >> 1];
      for (const p of points)
        if (Math.hypot(p[0] - ac[0], p[1] - ac[1]) >= 140) { mid = p; break; }
      label.setAttribute("x", (mid[0] + 8).toFixed(1));
      label.setAttribute("y", (mid[1] - 8).toFixed(1));
      label.setAttribute("visibility", "visible");
    } else {
      state.drawn.route = null;
      route.setAttribute("d", "");
      label.setAttribute("visibility", "hidden");
    }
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
    state.sample = s;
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
    pursue();
  }

  // Tapping a place selects it as the matching key presses would: Stop to
  // change the target's kind, then Next or Previous, each press sent once
  // the sample shows the one before.
  let goal = null, sentAt = 0, awaited = null;
  function select(kind, index) {
    goal = { kind, index };
    awaited = null;
    pursue();
  }
  function pursue() {
    const s = state.sample;
    if (!goal || !s) return;
    if (s.page !== 1) { goal = null; return; } // keys mean other things on the other pages
    // Until the last presses show (or a while has passed), send no more.
    const t = s.target;
    if (awaited && !(t.kind === awaited.kind && t.index === awaited.index) &&
        Date.now() - sentAt < 1500) return;
    awaited = null;
    let presses = [], next = { ...t };
    if (t.kind !== goal.kind) {
      presses = ["stop"];
      next = { kind: goal.kind, index: goal.kind === "airfield" ? s.airfield : s.bullseye };
    } else if (t.index === goal.index) {
      goal = null;
      return;
    } else {
      // One at a time: presses of one media key between two polls count once.
      const up = goal.index > t.index;
      presses = [up ? "next" : "previous"];
      next.index = t.index + (up ? 1 : -1);
    }
    awaited = next;
    sentAt = Date.now();
    for (const p of presses) send(p);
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
  setInterval(note, 1000);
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
