// The playground page: two editors (template, document) and the output, rendered by the server
// with the relay's own engine as the user types. Positions from the server are bytes (of the
// UTF-8 text) with lines from 1 and columns in bytes from 0; the editors work in JavaScript
// string indices, so every position is converted here.
"use strict";

const DEBOUNCE_MS = 200;

// ---- Positions -------------------------------------------------------------------------

function utf8Length(codePoint) {
  return codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
}

// The string index of the given byte offset of text's UTF-8 form.
function indexOfByte(text, byteOffset) {
  let bytes = 0;
  let i = 0;
  while (i < text.length && bytes < byteOffset) {
    const cp = text.codePointAt(i);
    bytes += utf8Length(cp);
    i += cp > 0xffff ? 2 : 1;
  }
  return i;
}

// The string index of a line (from 1) and a byte column (from 0) of text.
function indexOfLineColumn(text, line, column) {
  let start = 0;
  for (let l = 1; l < line; l++) {
    const nl = text.indexOf("\n", start);
    if (nl < 0) return text.length;
    start = nl + 1;
  }
  return start + indexOfByte(text.slice(start), column);
}

// How far a mark starting at index reaches: the token there, or to the end of the action
// when wholeAction is set and the action's "}}" is near.
function markEnd(text, index, wholeAction) {
  if (wholeAction) {
    const close = text.indexOf("}}", index);
    const nl = text.indexOf("\n", index);
    if (close >= 0 && close - index < 200 && (nl < 0 || close < nl)) {
      return close > index ? close : index + 1;
    }
  }
  const token = /^[.$\w]+/u.exec(text.slice(index, index + 200));
  return index + (token ? token[0].length : 1);
}

// ---- Editors ---------------------------------------------------------------------------

function escapeHtml(s) {
  return s.replace(/[&<>"]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" })[c]);
}

class Editor {
  constructor(container, { readOnly = false, label }) {
    this.gutter = document.createElement("div");
    this.gutter.className = "gutter";
    const area = document.createElement("div");
    area.className = "area";
    this.backdrop = document.createElement("div");
    this.backdrop.className = "backdrop";
    this.textarea = document.createElement("textarea");
    this.textarea.spellcheck = false;
    this.textarea.wrap = "off";
    this.textarea.readOnly = readOnly;
    this.textarea.setAttribute("aria-label", label);
    this.textarea.setAttribute("autocapitalize", "off");
    this.textarea.setAttribute("autocomplete", "off");
    area.append(this.backdrop, this.textarea);
    container.append(this.gutter, area);
    this.marks = [];
    this.lines = 0;
    this.textarea.addEventListener("scroll", () => this.syncScroll());
    this.textarea.addEventListener("input", () => this.refresh());
    this.refresh();
  }

  get value() { return this.textarea.value; }
  set value(v) {
    this.textarea.value = v;
    this.marks = [];
    this.refresh();
  }

  // marks: [{from, to, kind, line, column, title}] in string indices of the current text.
  setMarks(marks) {
    this.marks = marks;
    this.refresh();
  }

  refresh() {
    const text = this.textarea.value;
    let lines = 1;
    for (let i = text.indexOf("\n"); i >= 0; i = text.indexOf("\n", i + 1)) lines++;
    if (lines !== this.lines) {
      let html = "";
      for (let n = 1; n <= lines; n++) html += "<div>" + n + "</div>";
      this.gutter.innerHTML = html;
      this.lines = lines;
    }
    for (const d of this.gutter.querySelectorAll(".bad, .warned")) d.className = "";
    // The backdrop needs the text only up to the last mark.
    const marks = this.marks.filter((m) => m.from <= text.length)
      .sort((a, b) => a.from - b.from);
    let html = "";
    let at = 0;
    for (const m of marks) {
      const from = Math.max(m.from, at);
      const to = Math.min(Math.max(m.to, from), text.length);
      html += escapeHtml(text.slice(at, from));
      let inner = escapeHtml(text.slice(from, to));
      // A mark on nothing (the end of the text or of a line) still shows.
      if (inner === "" || inner === "\n") inner = " " + inner;
      html += '<mark class="' + m.kind + '" data-line="' + m.line + '" data-column="' +
        m.column + '">' + inner + "</mark>";
      at = to;
      const row = this.gutter.children[m.line - 1];
      if (row && row.className !== "bad") row.className = m.kind === "error" ? "bad" : "warned";
    }
    if (marks.length) html += escapeHtml(text.slice(at, at + 1000));
    this.backdrop.innerHTML = html;
    this.syncScroll();
  }

  syncScroll() {
    this.backdrop.scrollTop = this.textarea.scrollTop;
    this.backdrop.scrollLeft = this.textarea.scrollLeft;
    this.gutter.scrollTop = this.textarea.scrollTop;
  }

  // Selects and shows a range.
  reveal(from, to) {
    this.textarea.focus();
    this.textarea.setSelectionRange(from, to);
    const line = this.textarea.value.slice(0, from).split("\n").length;
    const lineHeight = this.textarea.scrollHeight / Math.max(this.lines, 1);
    this.textarea.scrollTop = Math.max(0, (line - 3) * lineHeight);
    this.syncScroll();
  }
}

// ---- Shell quoting ---------------------------------------------------------------------

// One word for a POSIX shell: in single quotes, inside which nothing is special; a single
// quote itself is written as '\'' (end the quotes, a quoted quote, quotes again).
function shellQuote(s) {
  return "'" + s.replaceAll("'", "'\\''") + "'";
}

// ---- The page --------------------------------------------------------------------------

const $ = (id) => document.getElementById(id);
const templateEditor = new Editor($("template-editor"), { label: "Template" });
const documentEditor = new Editor($("document-editor"), { label: "Document" });
const outputEditor = new Editor($("output-editor"), { readOnly: true, label: "Output" });
let examples = [];
let sent = 0;       // requests sent
let shown = 0;      // the latest request whose answer is shown
let timer = null;

function setStatus(state, text) {
  $("status").dataset.state = state;
  $("status").textContent = text;
}

function schedule() {
  clearTimeout(timer);
  setStatus("waiting", "…");
  timer = setTimeout(render, DEBOUNCE_MS);
}

async function render() {
  const seq = ++sent;
  setStatus("rendering", "rendering…");
  const template = templateEditor.value;
  const docText = documentEditor.value;
  const started = performance.now();
  let answer;
  try {
    const r = await fetch("/render", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ template, document: docText, options: { json: $("json-check").checked } }),
    });
    answer = await r.json();
    if (!r.ok) throw new Error(answer.problem || r.statusText);
  } catch (e) {
    if (seq === sent) setStatus("failed", "the server did not answer: " + e.message);
    return;
  }
  if (seq < shown) return;  // a later answer is already shown
  shown = seq;
  show(answer, template, docText);
  if (seq === sent) {
    setStatus("done", "rendered in " + Math.round(performance.now() - started) + " ms");
  }
}

function show(a, template, docText) {
  outputEditor.value = a.output;
  outputEditor.textarea.placeholder = a.error
    ? "No output: the relay answers this document with status 400 and the error below."
    : a.cap ? "No output: the render reached a cap (below)." : "";
  const templateMarks = [];
  const documentMarks = [];
  const outputMarks = [];

  const cap = $("cap");
  cap.hidden = !a.cap;
  cap.dataset.cap = a.cap ? a.cap.name : "";
  cap.textContent = a.cap ? "Cap reached (" + a.cap.name + "): " + a.cap.text : "";

  const error = $("error");
  error.hidden = !a.error;
  if (a.error) {
    $("error-text").textContent = a.error.text;
    const inTemplate = a.error.in === "template";
    const text = inTemplate ? template : docText;
    const from = indexOfLineColumn(text, a.error.line, a.error.column);
    const mark = { from, to: markEnd(text, from, false), kind: "error",
      line: a.error.line, column: a.error.column };
    (inTemplate ? templateMarks : documentMarks).push(mark);
    $("error-where").textContent = (inTemplate ? "Template" : "Document") + ", line " +
      a.error.line + ", column " + a.error.column +
      (inTemplate ? "" : " (byte " + a.error.offset + ")") + ":";
    error.onclick = () => (inTemplate ? templateEditor : documentEditor).reveal(mark.from, mark.to);
  }

  const json = $("json-problem");
  json.hidden = !a.json;
  if (a.json) {
    $("json-text").textContent = a.json.text;
    $("json-where").textContent = "The output is not JSON: line " + a.json.line + ", column " +
      a.json.column + " (byte " + a.json.offset + "):";
    const from = indexOfByte(a.output, a.json.offset);
    outputMarks.push({ from, to: from + 1, kind: "error", line: a.json.line, column: a.json.column });
  }

  const list = $("warnings");
  list.replaceChildren();
  list.hidden = a.warnings.length === 0;
  for (const w of a.warnings) {
    const from = indexOfLineColumn(template, w.line, w.column);
    const mark = { from, to: markEnd(template, from, true), kind: "warning",
      line: w.line, column: w.column };
    templateMarks.push(mark);
    const out = indexOfByte(a.output, w.output_offset);
    outputMarks.push({ from: out, to: out + w.printed.length, kind: "warning",
      line: a.output.slice(0, out).split("\n").length, column: 0 });
    const li = document.createElement("li");
    li.className = "warning";
    li.dataset.line = w.line;
    li.dataset.column = w.column;
    li.innerHTML = "Line " + w.line + ", column " + w.column + ": <code>" + escapeHtml(w.action) +
      "</code> printed <code>" + escapeHtml(w.printed) + "</code>" +
      (w.count > 1 ? " " + w.count + " times" : "") +
      (w.printed === "<no value>" ? " (a missing or misspelled member, or a null)"
        : " (a missing member or a null, inside print, printf or a printed list or object)");
    li.onclick = () => templateEditor.reveal(mark.from, mark.to);
    list.append(li);
  }

  templateEditor.setMarks(templateMarks);
  documentEditor.setMarks(documentMarks);
  outputEditor.setMarks(outputMarks);

  const example = examples.find((e) => e.name === $("example").value);
  const check = $("example-check");
  if (example && example.template === template && example.document === docText) {
    check.textContent = a.output === example.expected && !a.error
      ? "✓ the cookbook's output, byte for byte" : "✗ differs from the cookbook";
  } else {
    check.textContent = "";
  }
}

function loadExample(name) {
  const e = examples.find((x) => x.name === name);
  if (!e) return;
  templateEditor.value = e.template;
  documentEditor.value = e.document;
  $("json-check").checked = e.json;
  $("tmpl-name").value = e.name;
  render();
}

// ---- Copy as command -------------------------------------------------------------------

function fillCommand() {
  const t = templateEditor.value;
  const name = $("tmpl-name").value.trim() || "webhook";
  const path = "/etc/jsonrelay/" + name + ".tmpl";
  $("command-line").value = "jsonrelay -t " + shellQuote(t);
  $("tmpl-path").textContent = path;
  $("tmpl-content").value = t;
  $("tmpl-command").value = "printf '%s' " + shellQuote(t) + " > " + shellQuote(path);
}

async function copy(id) {
  const area = $(id);
  try {
    await navigator.clipboard.writeText(area.value);
  } catch {
    area.select();
    document.execCommand("copy");
  }
}

// ---- Start ----------------------------------------------------------------------------

templateEditor.textarea.addEventListener("input", schedule);
documentEditor.textarea.addEventListener("input", schedule);
$("json-check").addEventListener("change", render);
$("example").addEventListener("change", (e) => loadExample(e.target.value));
$("copy-command").addEventListener("click", () => {
  fillCommand();
  $("command").hidden = false;
});
$("command-close").addEventListener("click", () => { $("command").hidden = true; });
$("tmpl-name").addEventListener("input", fillCommand);
for (const b of document.querySelectorAll("[data-copy]")) {
  b.addEventListener("click", () => copy(b.dataset.copy));
}

(async () => {
  try {
    examples = await (await fetch("/examples")).json();
  } catch {
    examples = [];
  }
  for (const e of examples) {
    const o = document.createElement("option");
    o.value = e.name;
    o.textContent = e.name.replaceAll("-", " ");
    $("example").append(o);
  }
  templateEditor.value = '{"text": {{printf "%q" (print .alert.name " is " .alert.state)}}}';
  documentEditor.value = '{"alert": {"name": "HighCPU", "state": "firing"}}\n';
  render();
})();
