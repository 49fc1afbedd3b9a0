// The live page of vantrell-host: one event stream (/api/events) brings the
// snapshot, then deltas; everything the page keeps is bounded.
"use strict";

(function () {
  const MAX_ROWS = 500;          // table rows shown at once (filter to find others)
  const TREND_POINTS = 3600;     // per trended variable, older ones thinned
  const TREND_SPAN_MS = 3600000; // and none older than an hour
  const TREND_COLOURS = ["#1f6feb", "#d1242f", "#1a7f37", "#8250df", "#bf8700",
                         "#0a7ea4", "#cf4a9a", "#57606a", "#e36209", "#116329"];

  const $ = (id) => document.getElementById(id);
  const make = (tag, cls, text) => {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  };

  const state = {
    variables: [],      // info and live view, by index
    rows: new Map(),    // index -> table row shown
    stations: [],
    counters: {},
    timeMs: 0,          // the host's time of the last state
    receivedAt: 0,      // performance.now() when it came
    writes: false,
    sort: { key: "", desc: false },
    trends: new Map(),  // index -> { points: [{x, y}], colour }
    trace: [],          // lines kept, newest last
    traceKept: 500,
    traceDropped: 0,
    paused: false,
    pausedNew: 0,
  };

  // ---- time and text ----
  function hostNow() {
    return state.timeMs + (performance.now() - state.receivedAt);
  }
  function ageText(lastGoodMs) {
    if (lastGoodMs === undefined) return "never";
    const s = Math.max(0, hostNow() - lastGoodMs) / 1000;
    if (s < 10) return s.toFixed(1) + " s";
    if (s < 120) return Math.round(s) + " s";
    if (s < 7200) return Math.round(s / 60) + " min";
    return Math.round(s / 3600) + " h";
  }
  function clock(ms) {
    return new Date(ms).toLocaleTimeString([], { hour12: false });
  }

  // ---- the line: counters and stations ----
  function renderCounters() {
    const c = state.counters, box = $("counters");
    box.textContent = "";
    const items = [
      ["requests/s", (c.requestsPerSecond || 0).toFixed(1)], ["exchanges", c.exchanges],
      ["cycles", c.cycles], ["retries", c.retries], ["failures", c.failures, c.failures > 0],
      ["skipped (backed off)", c.skipped, c.skipped > 0], ["time-outs", c.timeouts, c.timeouts > 0],
      ["late replies", c.lateReplies, c.lateReplies > 0],
      ["CRC errors", c.crcErrors, c.crcErrors > 0], ["exceptions", c.exceptions, c.exceptions > 0],
    ];
    for (const [label, value, alert] of items) {
      const e = make("div", "counter" + (alert ? " alert" : ""));
      e.append(make("b", "", value === undefined ? "-" : String(value)), make("span", "", label));
      box.append(e);
    }
    if (c.linkError) box.append(make("div", "badge bad", c.linkError));
  }

  function renderStations() {
    const box = $("stations");
    box.textContent = "";
    for (const s of state.stations) {
      const cls = s.state === "backed off" ? "backed-off" : s.state === "failing" ? "failing" : "ok";
      const card = make("div", "station " + cls);
      card.dataset.station = s.station;
      const head = make("div", "station-head");
      const badge = cls === "ok" ? "good" : cls === "failing" ? "warn" : "bad";
      head.append(make("b", "", "Station " + s.station), make("span", "badge " + badge, s.state));
      card.append(head);
      const dl = make("dl");
      const rows = [
        ["req/s", (s.requestsPerSecond || 0).toFixed(1)], ["requests", s.requests],
        ["replies", s.replies], ["loss", (s.lossPercent || 0).toFixed(1) + " %"],
        ["time-outs", s.timeouts], ["late", s.lateReplies], ["stale", s.staleReplies],
        ["CRC", s.crcErrors], ["length", s.lengthErrors], ["exceptions", s.exceptions],
        ["wrong", s.wrongReplies], ["retries", s.retries], ["given up", s.giveUps],
        ["last good", s.lastGoodMsAgo === undefined ? "never" : (s.lastGoodMsAgo / 1000).toFixed(1) + " s ago"],
      ];
      for (const [k, v] of rows) dl.append(make("dt", "", k), make("dd", "", String(v)));
      card.append(dl);
      if (s.state === "backed off")
        card.append(make("div", "probe", "backed off: next probe in " +
                         ((s.nextProbeMs || 0) / 1000).toFixed(1) + " s"));
      box.append(card);
    }
    fillStationChoices($("filter-station"));
    fillStationChoices($("trace-station"));
  }

  function fillStationChoices(select) {
    const known = new Set(state.variables.map((v) => v.station));
    for (const s of state.stations) known.add(s.station);
    const have = new Set([...select.options].map((o) => o.value));
    for (const n of [...known].sort((a, b) => a - b)) {
      if (!have.has(String(n))) select.append(new Option("Station " + n, String(n)));
    }
  }

  // ---- the variables ----
  function matches(v) {
    const name = $("filter-name").value.trim().toLowerCase();
    const station = $("filter-station").value;
    const quality = $("filter-quality").value;
    return (!name || v.name.toLowerCase().includes(name) ||
            v.statusText.toLowerCase().includes(name)) &&
           (!station || String(v.station) === station) && (!quality || v.quality === quality);
  }

  function compare(a, b) {
    const key = state.sort.key;
    let d = 0;
    if (key === "station") d = a.station - b.station;
    else if (key === "status") d = a.statusText.localeCompare(b.statusText);
    else if (key === "quality") d = a.quality.localeCompare(b.quality);
    else if (key === "name") d = a.name.localeCompare(b.name);
    if (d === 0) d = a.index - b.index;
    return state.sort.desc ? -d : d;
  }

  function renderTable() {
    const body = document.querySelector("#variable-table tbody");
    body.textContent = "";
    state.rows.clear();
    const shown = state.variables.filter(matches).sort(compare);
    for (const v of shown.slice(0, MAX_ROWS)) {
      const tr = make("tr");
      tr.dataset.name = v.name;
      const trend = make("input");
      trend.type = "checkbox";
      trend.title = v.number === undefined && !v.trend ? "not one number" : "show in the trend";
      trend.disabled = !(v.trend || v.count === 1);
      trend.checked = state.trends.has(v.index);
      trend.addEventListener("change", () => toggleTrend(v.index, trend.checked));
      const tdTrend = make("td", "narrow");
      tdTrend.append(trend);
      tr.append(tdTrend, make("td", "name", v.name), make("td", "", String(v.station)),
                make("td", "mono", v.address), make("td", "", v.manual),
                make("td", "value"), make("td", "status"), make("td"), make("td", "age"));
      const tdWrite = make("td", "narrow write-column");
      if (v.writable) {
        const b = make("button", "", "\u270E");
        b.title = "write " + v.name;
        b.addEventListener("click", () => openWrite(v.index));
        tdWrite.append(b);
      }
      tr.append(tdWrite);
      body.append(tr);
      state.rows.set(v.index, tr);
      fillRow(v, tr, false);
    }
    const count = state.variables.length;
    $("variable-count").textContent = "(" + count + ")";
    $("variable-note").textContent = shown.length > MAX_ROWS
      ? "Showing " + MAX_ROWS + " of " + shown.length + " matching variables: filter to narrow." : "";
  }

  function fillRow(v, tr, flash) {
    const cells = tr.children;
    if (cells[5].textContent !== v.value) {
      cells[5].textContent = v.value;
      // A flash at most every 0.8 s: a value that changes at every poll
      // does not keep a pile of animations going.
      const now = performance.now();
      if (flash && cells[5].animate && !(now - (tr.flashedAt || 0) < 800)) {
        tr.flashedAt = now;
        cells[5].animate([{ backgroundColor: "#fff3b0" }, { backgroundColor: "transparent" }],
                         { duration: 800, easing: "ease-out" });
      }
    }
    cells[6].textContent = v.statusText;
    cells[6].title = v.statusText;
    cells[7].textContent = "";
    cells[7].append(make("span", "quality q-" + v.quality.replace(/ /g, "-"), v.quality));
    cells[8].textContent = ageText(v.lastGoodMs);
  }

  function updateAges() {
    for (const [index, tr] of state.rows) tr.children[8].textContent = ageText(state.variables[index].lastGoodMs);
  }

  // ---- trends ----
  let chart = null, chartDirty = false;

  // As the host keeps its history: the newest half of the points as they
  // came, before them one a slice of the span (the last of each).
  const FINE_POINTS = TREND_POINTS / 2, SLICE_MS = TREND_SPAN_MS / FINE_POINTS;

  function addTrendPoint(series, x, y) {
    const fine = series.fine, coarse = series.coarse;
    if (fine.length && x <= fine[fine.length - 1].x) return;
    fine.push({ x: x, y: y });
    if (fine.length > FINE_POINTS) {
      const moved = fine.shift();
      const last = coarse[coarse.length - 1];
      if (last && Math.floor(last.x / SLICE_MS) === Math.floor(moved.x / SLICE_MS)) coarse[coarse.length - 1] = moved;
      else coarse.push(moved);
    }
    while (coarse.length && coarse[0].x < x - TREND_SPAN_MS) coarse.shift();
    while (!coarse.length && fine.length && fine[0].x < x - TREND_SPAN_MS) fine.shift();
    series.dirty = true;
    chartDirty = true;
  }

  function trendPoints(series) {
    if (series.dirty) {
      series.points = series.coarse.concat(series.fine);
      series.dirty = false;
    }
    return series.points;
  }

  function xScale() {
    return { type: "linear", ticks: { callback: (t) => clock(t), maxRotation: 0 },
             grid: { color: "#eef1f4" } };
  }

  function makeChart() {
    if (chart || typeof Chart === "undefined") return;
    chart = new Chart($("trend-chart"), {
      type: "line",
      data: { datasets: [] },
      options: {
        animation: false, parsing: false, normalized: true, responsive: true,
        maintainAspectRatio: false, spanGaps: false,
        interaction: { mode: "nearest", axis: "x", intersect: false },
        elements: { point: { radius: 0 }, line: { borderWidth: 1.6 } },
        scales: { x: xScale() },
        plugins: {
          decimation: { enabled: true, algorithm: "min-max" },
          legend: { position: "top", labels: { boxWidth: 12 } },
          tooltip: { callbacks: { title: (items) => items.length ? clock(items[0].parsed.x) : "" } },
        },
      },
    });
  }

  function chartDatasets() {
    const datasets = [], scales = { x: xScale() };
    let n = 0;
    for (const [index, series] of state.trends) {
      const v = state.variables[index], axis = "y" + n;
      datasets.push({ label: v.name + " (" + v.format + ")", data: trendPoints(series),
                      borderColor: series.colour, backgroundColor: series.colour,
                      yAxisID: axis, stepped: v.bits ? "before" : false });
      scales[axis] = { type: "linear", position: n % 2 ? "right" : "left",
                       grid: { drawOnChartArea: n === 0, color: "#eef1f4" },
                       ticks: { color: series.colour },
                       title: { display: true, text: v.name, color: series.colour } };
      n++;
    }
    return { datasets, scales };
  }

  function redrawChart(layout) {
    if (!chart) return;
    if (layout) {
      const { datasets, scales } = chartDatasets();
      chart.data.datasets = datasets;
      chart.options.scales = scales;
      $("trend-names").textContent = state.trends.size
        ? [...state.trends.keys()].map((i) => state.variables[i].name).join(", ")
        : "Tick \"Trend\" on a variable to follow it here.";
    }
    let n = 0;
    for (const series of state.trends.values()) {
      if (series.dirty && chart.data.datasets[n]) chart.data.datasets[n].data = trendPoints(series);
      n++;
    }
    const span = Number($("trend-span").value), now = hostNow();
    // The axis starts at the oldest point shown, so a new trend fills it.
    let oldest = now;
    for (const series of state.trends.values()) {
      const first = series.coarse[0] || series.fine[0];
      if (first) oldest = Math.min(oldest, first.x);
    }
    chart.options.scales.x.min = Math.max(now - span, Math.min(oldest, now - 10000));
    chart.options.scales.x.max = now;
    chart.update("none");
    chartDirty = false;
  }

  function toggleTrend(index, on) {
    if (!on) {
      state.trends.delete(index);
      redrawChart(true);
      return;
    }
    const used = new Set([...state.trends.values()].map((s) => s.colour));
    const colour = TREND_COLOURS.find((c) => !used.has(c)) || TREND_COLOURS[index % TREND_COLOURS.length];
    const series = { coarse: [], fine: [], points: [], dirty: false, colour: colour };
    state.trends.set(index, series);
    makeChart();
    redrawChart(true);
    const v = state.variables[index];
    if (!v.trend) return;
    fetch("/api/history?name=" + encodeURIComponent(v.name)).then((r) => r.ok ? r.json() : null).then((h) => {
      if (!h || state.trends.get(index) !== series) return;
      const live = series.coarse.concat(series.fine);
      series.coarse = [];
      series.fine = [];
      for (const [x, y] of h.points) addTrendPoint(series, x, y);
      for (const p of live) addTrendPoint(series, p.x, p.y);
      redrawChart(true);
    });
  }

  // ---- the trace ----
  function traceClass(line) {
    if (line.station < 0) return "note";
    return line.direction === "--" ? "none" : line.direction;
  }
  function traceShown(line) {
    const st = $("trace-station").value, dir = $("trace-direction").value;
    return (!st || String(line.station) === st) && (!dir || line.direction === dir);
  }
  function traceLineElement(line) {
    return make("div", traceClass(line), line.text);
  }
  function renderTrace() {
    const box = $("trace-lines");
    const frag = document.createDocumentFragment();
    for (const line of state.trace) if (traceShown(line)) frag.append(traceLineElement(line));
    box.textContent = "";
    box.append(frag);
    box.scrollTop = box.scrollHeight;
    traceNote();
  }
  function traceNote() {
    const note = $("trace-note");
    const parts = [];
    if (state.paused) parts.push("paused, " + state.pausedNew + " new lines");
    if (state.traceDropped) parts.push(state.traceDropped + " lines dropped: the page fell behind");
    note.textContent = parts.length ? "(" + parts.join("; ") + ")" : "";
    note.classList.toggle("alert", state.traceDropped > 0);
  }
  function addTrace(lines) {
    if (!lines || !lines.length) return;
    for (const line of lines) state.trace.push(line);
    const excess = state.trace.length - state.traceKept;
    if (excess > 0) state.trace.splice(0, excess);
    if (state.paused) {
      state.pausedNew += lines.length;
      traceNote();
      return;
    }
    const box = $("trace-lines");
    const atBottom = box.scrollTop + box.clientHeight >= box.scrollHeight - 4;
    for (const line of lines) if (traceShown(line)) box.append(traceLineElement(line));
    while (box.childElementCount > state.traceKept) box.firstChild.remove();
    if (atBottom) box.scrollTop = box.scrollHeight;
  }

  // ---- the stream ----
  function applySnapshot(s) {
    state.timeMs = s.timeMs;
    state.receivedAt = performance.now();
    state.writes = s.writes;
    state.variables = s.variables.map((v, i) => Object.assign({ index: i }, v));
    state.stations = s.stations;
    state.counters = s.counters;
    state.trace = [];
    document.body.classList.toggle("read-only", !s.writes);
    $("mode").textContent = s.writes ? "writes allowed" : "read-only";
    $("mode").className = "badge " + (s.writes ? "warn" : "idle");
    $("link").textContent = s.link || "";
    document.title = "vantrell-host \u2014 " + (s.link || "line");
    renderCounters();
    renderStations();
    renderTable();
    addTrace(s.trace);
    renderTrace();
    for (const [index, series] of state.trends) {
      const v = state.variables[index];
      if (v && v.number !== undefined && v.quality === "good") addTrendPoint(series, v.lastGoodMs || s.timeMs, v.number);
    }
  }

  function applyDelta(d) {
    state.timeMs = d.timeMs;
    state.receivedAt = performance.now();
    for (const key of Object.keys(d.variables)) {
      const index = Number(key), v = state.variables[index];
      if (!v) continue;
      Object.assign(v, d.variables[key]);
      if (!("number" in d.variables[key])) delete v.number;
      if (!("lastGoodMs" in d.variables[key])) delete v.lastGoodMs;
      const tr = state.rows.get(index);
      if (tr) fillRow(v, tr, true);
    }
    for (const [first, last, at] of d.refreshed || []) {
      for (let i = first; i <= last && i < state.variables.length; i++) state.variables[i].lastGoodMs = at;
    }
    for (const [index, series] of state.trends) {
      const v = state.variables[index];
      if (!v) continue;
      if (v.number !== undefined && v.quality === "good") addTrendPoint(series, v.lastGoodMs || d.timeMs, v.number);
      else addTrendPoint(series, d.timeMs, null); // a gap: no good value
    }
    if (d.stations) { state.stations = d.stations; renderStations(); }
    if (d.counters) { state.counters = d.counters; renderCounters(); }
    if (d.traceDropped) { state.traceDropped += d.traceDropped; traceNote(); }
    addTrace(d.trace);
  }

  function connect() {
    const source = new EventSource("/api/events");
    const connection = $("connection");
    source.addEventListener("snapshot", (e) => {
      connection.textContent = "live";
      connection.className = "badge good";
      applySnapshot(JSON.parse(e.data));
    });
    source.addEventListener("delta", (e) => applyDelta(JSON.parse(e.data)));
    source.onerror = () => {
      connection.textContent = "reconnecting";
      connection.className = "badge bad";
    };
  }

  // ---- writes ----
  let writing = -1;
  const token = (() => {
    const m = /(?:^#|&)token=([0-9a-f]+)/.exec(location.hash);
    if (m) {
      sessionStorage.setItem("vantrell-token", m[1]);
      history.replaceState(null, "", location.pathname); // the token out of the address bar
    }
    return () => sessionStorage.getItem("vantrell-token") || $("write-token").value.trim();
  })();

  function formatHint(v) {
    const units = v.bits ? "bits (0 or 1)" : v.format === "float32" ? "numbers" : v.format + " values";
    const count = v.format === "int32" || v.format === "uint32" || v.format === "float32" ? v.count / 2 : v.count;
    return v.name + " (" + v.address + ", " + v.manual + "): up to " + count + " " + units +
           ", comma-separated, as " + v.format + " shows them; 0x and 0b prefixes accepted.";
  }

  function openWrite(index) {
    const v = state.variables[index];
    writing = index;
    $("write-title").textContent = "Write " + v.name;
    $("write-hint").textContent = formatHint(v);
    $("write-value").value = v.value === "-" || v.value === "?" ? "" : v.value;
    $("write-token-label").classList.toggle("hidden", !!sessionStorage.getItem("vantrell-token"));
    $("write-result").textContent = "";
    $("write-result").className = "write-result";
    $("write-dialog").classList.remove("hidden");
    $("write-value").focus();
  }

  function sendWrite() {
    const v = state.variables[writing], result = $("write-result"), button = $("write-send");
    if (!v) return;
    button.disabled = true;
    result.className = "write-result";
    result.textContent = "writing\u2026";
    fetch("/api/write", {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Vantrell-Token": token() },
      body: JSON.stringify({ name: v.name, value: $("write-value").value.trim() }),
    }).then((r) => r.json().then((body) => ({ ok: r.ok, status: r.status, body: body })))
      .then(({ ok, status, body }) => {
        result.className = "write-result " + (ok ? "done" : "failed");
        result.textContent = ok ? "done: " + (body.reason || "confirmed by the PLC")
          : (body.state || "refused") + " (HTTP " + status + "): " + (body.reason || body.error);
        if (status === 401) sessionStorage.removeItem("vantrell-token");
      })
      .catch((e) => { result.className = "write-result failed"; result.textContent = "failed: " + e; })
      .finally(() => { button.disabled = false; });
  }

  // ---- wiring ----
  function wire() {
    for (const id of ["filter-name", "filter-station", "filter-quality"])
      $(id).addEventListener("input", renderTable);
    for (const th of document.querySelectorAll("th.sortable")) {
      th.addEventListener("click", () => {
        const key = th.dataset.sort;
        state.sort = { key: key, desc: state.sort.key === key ? !state.sort.desc : false };
        for (const other of document.querySelectorAll("th.sortable"))
          other.classList.remove("sorted", "desc");
        th.classList.add("sorted");
        th.classList.toggle("desc", state.sort.desc);
        renderTable();
      });
    }
    $("trend-span").addEventListener("change", () => redrawChart(false));
    $("trace-pause").addEventListener("click", () => {
      state.paused = !state.paused;
      state.pausedNew = 0;
      $("trace-pause").textContent = state.paused ? "Resume" : "Pause";
      if (!state.paused) renderTrace();
      traceNote();
    });
    for (const id of ["trace-station", "trace-direction"]) $(id).addEventListener("input", renderTrace);
    $("trace-keep").addEventListener("input", () => {
      state.traceKept = Number($("trace-keep").value);
      state.trace.splice(0, Math.max(0, state.trace.length - state.traceKept));
      renderTrace();
    });
    $("write-cancel").addEventListener("click", () => $("write-dialog").classList.add("hidden"));
    $("write-send").addEventListener("click", sendWrite);
    $("write-value").addEventListener("keydown", (e) => { if (e.key === "Enter") sendWrite(); });
    setInterval(updateAges, 1000);
    setInterval(() => { if (chart && (chartDirty || state.trends.size)) redrawChart(false); }, 500);
  }

  // For scripts and tests driving the page (and its benchmark, which feeds
  // it an hour of states on a simulated clock).
  window.vantrellPage = { state: state, applyDelta: applyDelta, toggleTrend: toggleTrend,
                          redrawChart: redrawChart };

  document.addEventListener("DOMContentLoaded", () => {
    wire();
    makeChart();
    connect();
  });
})();
