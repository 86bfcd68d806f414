// The drawing page: the plan over the arm's reach, its placement by dragging, the drawing's
// buttons, and the live view from the server's event stream. No framework.
'use strict';

const canvas = document.getElementById('plane');
const ctx = canvas.getContext('2d');
const $ = (id) => document.getElementById(id);

let token = '';         // the control token, when this page controls the arm
let state = null;       // the last /api/state
let plan = { strokes: [], dropped: [] };
let live = null;        // the last live event
let path = [];          // the tip's path with the pen down [x, y, x, y ...]
let drag = null;        // the placement being dragged: { mode, start, placement }
let shown = null;       // the placement shown while dragging

function clock(seconds) {
  const s = Math.max(0, Math.round(seconds));
  return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
}

function showMessage(text) { $('message').textContent = text || ''; }

async function api(method, url, body, raw) {
  const headers = {};
  if (token) headers['X-Control-Token'] = token;
  const init = { method, headers };
  if (raw !== undefined) {
    init.body = raw;
    headers['Content-Type'] = 'application/octet-stream';
  } else if (body !== undefined) {
    init.body = JSON.stringify(body);
    headers['Content-Type'] = 'application/json';
  }
  const response = await fetch(url, init);
  const data = await response.json().catch(() => ({}));
  if (!response.ok) {
    showMessage(data.error || ('HTTP ' + response.status));
    return null;
  }
  showMessage('');
  return data;
}

// The arm's plane on the canvas: the base in the middle, x to the right, y up.
function scale() {
  const reach = state ? state.arm.l1Mm + state.arm.l2Mm : 100;
  return (canvas.width / 2 - 20) / reach;
}
function toCanvas(x, y) {
  const s = scale();
  return [canvas.width / 2 + x * s, canvas.height / 2 - y * s];
}
function toPlane(px, py) {
  const s = scale();
  return [(px - canvas.width / 2) / s, (canvas.height / 2 - py) / s];
}

// A point of the plan under the placement p0 as it stands under p1.
function moved(x, y, p0, p1) {
  if (!p0 || !p1) return [x, y];
  const k = p1.width / p0.width;
  const t = (p1.rotate - p0.rotate) * Math.PI / 180;
  const dx = (x - p0.centerX) * k;
  const dy = (y - p0.centerY) * k;
  return [p1.centerX + Math.cos(t) * dx - Math.sin(t) * dy,
          p1.centerY + Math.sin(t) * dx + Math.cos(t) * dy];
}

// The picture's frame under a placement: its corners, the scale handle and the turn handle.
function frame(p) {
  const w = p.width / 2;
  const h = (state.picture.pageHeight / state.picture.pageWidth) * p.width / 2;
  const t = p.rotate * Math.PI / 180;
  const at = (u, v) => [p.centerX + Math.cos(t) * u - Math.sin(t) * v,
                        p.centerY + Math.sin(t) * u + Math.cos(t) * v];
  return { corners: [at(-w, -h), at(w, -h), at(w, h), at(-w, h)], scale: at(w, h),
           turn: at(0, h + 12 / scale()), top: at(0, h) };
}

function polyline(points, close) {
  ctx.beginPath();
  for (let i = 0; i < points.length; i += 2) {
    const [px, py] = toCanvas(points[i], points[i + 1]);
    if (i === 0) ctx.moveTo(px, py); else ctx.lineTo(px, py);
  }
  if (close) ctx.closePath();
  ctx.stroke();
}

function draw() {
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  if (!state) return;
  const s = scale();
  const [bx, by] = toCanvas(0, 0);
  const outer = state.arm.l1Mm + state.arm.l2Mm;
  const inner = Math.abs(state.arm.l1Mm - state.arm.l2Mm);
  // The reach: the ring between the arm folded and stretched.
  ctx.fillStyle = '#eef3f8';
  ctx.beginPath();
  ctx.arc(bx, by, outer * s, 0, 2 * Math.PI);
  ctx.arc(bx, by, inner * s, 0, 2 * Math.PI, true);
  ctx.fill();
  ctx.strokeStyle = '#9ab';
  ctx.lineWidth = 1;
  ctx.setLineDash([]);
  ctx.beginPath(); ctx.arc(bx, by, outer * s, 0, 2 * Math.PI); ctx.stroke();
  ctx.beginPath(); ctx.arc(bx, by, inner * s, 0, 2 * Math.PI); ctx.stroke();
  // A scale bar of 10 mm.
  ctx.fillStyle = '#555';
  ctx.fillRect(12, canvas.height - 16, 10 * s, 3);
  ctx.fillText('10 mm', 12, canvas.height - 22);

  const p0 = state.placement;
  const p1 = shown || p0;
  const place = (pts) => {
    if (!shown) return pts;
    const out = [];
    for (let i = 0; i < pts.length; i += 2) out.push(...moved(pts[i], pts[i + 1], p0, p1));
    return out;
  };
  // The pen-up travel, dashed, from the start to each stroke.
  if (!shown && plan.start && plan.strokes.length) {
    ctx.strokeStyle = '#bbb';
    ctx.setLineDash([4, 4]);
    let last = plan.start;
    for (const stroke of plan.strokes) {
      polyline([last[0], last[1], stroke[0], stroke[1]]);
      last = [stroke[stroke.length - 2], stroke[stroke.length - 1]];
    }
    ctx.setLineDash([]);
  }
  ctx.lineWidth = 1.5;
  ctx.strokeStyle = '#2a62c9';
  for (const stroke of plan.strokes) polyline(place(stroke));
  ctx.strokeStyle = '#d22';
  for (const part of plan.dropped) polyline(place(part));

  // The frame and its handles, for the controlling page while nothing draws.
  if (p1 && state.picture) {
    const f = frame(p1);
    ctx.lineWidth = 1;
    ctx.strokeStyle = '#e08a00';
    ctx.setLineDash([6, 3]);
    polyline(f.corners.flat(), true);
    ctx.setLineDash([]);
    polyline([...f.top, ...f.turn]);
    const [sx, sy] = toCanvas(...f.scale);
    ctx.fillStyle = '#e08a00';
    ctx.fillRect(sx - 5, sy - 5, 10, 10);
    const [tx, ty] = toCanvas(...f.turn);
    ctx.beginPath(); ctx.arc(tx, ty, 6, 0, 2 * Math.PI); ctx.fill();
  }

  // The live view: the tip's path with the pen down, and the links.
  if (path.length >= 4) {
    ctx.lineWidth = 2;
    ctx.strokeStyle = '#111';
    polyline(path);
  }
  if (live && live.q) {
    const [q1, pen, q2] = live.q;
    const elbow = [state.arm.l1Mm * Math.cos(q1), state.arm.l1Mm * Math.sin(q1)];
    const tip = [elbow[0] + state.arm.l2Mm * Math.cos(q1 + q2),
                 elbow[1] + state.arm.l2Mm * Math.sin(q1 + q2)];
    ctx.lineWidth = 5;
    ctx.lineCap = 'round';
    ctx.strokeStyle = 'rgba(60, 60, 60, 0.6)';
    polyline([0, 0, ...elbow, ...tip]);
    ctx.lineCap = 'butt';
    const [ex, ey] = toCanvas(...tip);
    const down = Math.abs(pen * 180 / Math.PI + 90) < 5;
    ctx.fillStyle = down ? '#0a0' : '#fff';
    ctx.strokeStyle = '#0a0';
    ctx.lineWidth = 2;
    ctx.beginPath(); ctx.arc(ex, ey, 5, 0, 2 * Math.PI); ctx.fill(); ctx.stroke();
  }
  ctx.fillStyle = '#333';
  ctx.beginPath(); ctx.arc(bx, by, 6, 0, 2 * Math.PI); ctx.fill();
}

// "servo 1 answers, 31 °C, load 4%", the figures where the servo gave them.
function servoText(s) {
  let text = 'servo ' + s.id + (s.answers ? ' answers' : ' silent');
  if (s.temperatureC !== null && s.temperatureC !== undefined) {
    text += ', ' + s.temperatureC + ' \u00b0C';
  }
  if (s.loadPercent !== null && s.loadPercent !== undefined) {
    text += ', load ' + s.loadPercent + '%';
  }
  return text;
}

function showState(next) {
  state = next;
  const arm = state.arm;
  $('arm-state').textContent = (arm.connected ? 'connected on ' : 'not answering on ') + arm.device;
  $('arm-state').className = arm.connected ? 'ok' : 'bad';
  $('servos').textContent = arm.servos.map(servoText).join('; ');
  $('role').textContent = token ? 'you control the arm' : (state.controlled ? 'watching (another page controls the arm)' : 'watching');
  $('take-control').hidden = Boolean(token);
  $('picture-name').textContent = state.picture
    ? state.picture.name + ' (' + (state.picture.kind === 'svg' ? 'SVG, ' : '') +
      state.placement.width.toFixed(1) + ' x ' + state.placement.height.toFixed(1) + ' mm)'
    : 'none';
  const f = state.figures;
  $('fig-strokes').textContent = f ? f.strokes : '-';
  $('fig-drawn').textContent = f ? f.drawnMm + ' mm' : '-';
  $('fig-travel').textContent = f ? f.travelMm + ' mm' : '-';
  $('fig-dropped').textContent = f ? f.unreachableParts : '-';
  $('fig-time').textContent = f ? 'about ' + clock(f.seconds) : '-';
  $('reach-note').textContent = f && f.outOfReach ? f.outOfReach : '';
  if (state.placement) $('clip').checked = state.placement.clip;
  $('lines').textContent = state.lines.join('\n');
  $('lines').scrollTop = $('lines').scrollHeight;
  if (state.placement && document.activeElement !== $('speed')) $('speed').value = state.placement.speed;
  const idle = state.drawing === 'idle';
  for (const id of ['picture', 'start', 'speed', 'clip']) $(id).disabled = !token || !idle;
  for (const id of ['pause', 'resume', 'stop']) $(id).disabled = !token || idle;
  draw();
}

async function refresh() {
  const next = await api('GET', '/api/state');
  if (next) showState(next);
  const nextPlan = await api('GET', '/api/plan');
  if (nextPlan) plan = nextPlan;
  draw();
}

async function takeControl() {
  const response = await fetch('/api/control', { method: 'POST' });
  const data = await response.json().catch(() => ({}));
  if (response.ok) {
    token = data.token;
    showMessage('');
  } else {
    token = '';
    showMessage(data.error || 'no control');
  }
  listen();
  await refresh();
}

let events = null;
function listen() {
  if (events) events.close();
  events = new EventSource('/api/events' + (token ? '?token=' + encodeURIComponent(token) : ''));
  events.onmessage = (event) => {
    const next = JSON.parse(event.data);
    if (next.pathFrom === 0) path = [];
    path.push(...next.path);
    const changed = !live || live.drawing !== next.drawing || live.lines !== next.lines ||
      live.controlled !== next.controlled;
    live = next;
    $('draw-state').textContent = next.drawing + (next.paused ? ', paused (pen lifted)' : '');
    if (next.percent !== undefined) {
      $('progress').value = next.percent;
      $('progress-text').textContent = (next.where || '') + ', about ' + clock(next.secondsLeft) + ' left';
    }
    if (changed) refresh(); else draw();
  };
}

// Dragging: inside the frame moves, the square handle scales, the round one turns.
function near(a, b, px) {
  const [ax, ay] = toCanvas(...a);
  const [bx, by] = toCanvas(...b);
  return Math.hypot(ax - bx, ay - by) <= px;
}
function inside(point, corners) {
  let hit = false;
  for (let i = 0, j = corners.length - 1; i < corners.length; j = i++) {
    const [xi, yi] = corners[i];
    const [xj, yj] = corners[j];
    if ((yi > point[1]) !== (yj > point[1]) &&
        point[0] < (xj - xi) * (point[1] - yi) / (yj - yi) + xi) hit = !hit;
  }
  return hit;
}
function eventPoint(event) {
  const box = canvas.getBoundingClientRect();
  return toPlane((event.clientX - box.left) * canvas.width / box.width,
                 (event.clientY - box.top) * canvas.height / box.height);
}

canvas.addEventListener('pointerdown', (event) => {
  if (!token || !state || !state.placement || state.drawing !== 'idle') return;
  const point = eventPoint(event);
  const f = frame(state.placement);
  let mode = null;
  if (near(point, f.scale, 9)) mode = 'scale';
  else if (near(point, f.turn, 9)) mode = 'turn';
  else if (inside(point, f.corners)) mode = 'move';
  if (!mode) return;
  canvas.setPointerCapture(event.pointerId);
  drag = { mode, start: point, placement: { ...state.placement } };
  shown = { ...state.placement };
});
canvas.addEventListener('pointermove', (event) => {
  if (!drag) return;
  const point = eventPoint(event);
  const p = drag.placement;
  const next = { ...p };
  if (drag.mode === 'move') {
    next.centerX = p.centerX + point[0] - drag.start[0];
    next.centerY = p.centerY + point[1] - drag.start[1];
  } else if (drag.mode === 'scale') {
    const d0 = Math.hypot(drag.start[0] - p.centerX, drag.start[1] - p.centerY);
    const d1 = Math.hypot(point[0] - p.centerX, point[1] - p.centerY);
    next.width = Math.max(1, p.width * d1 / Math.max(d0, 1e-6));
  } else {
    const a0 = Math.atan2(drag.start[1] - p.centerY, drag.start[0] - p.centerX);
    const a1 = Math.atan2(point[1] - p.centerY, point[0] - p.centerX);
    let turn = p.rotate + (a1 - a0) * 180 / Math.PI;
    while (turn > 180) turn -= 360;
    while (turn < -180) turn += 360;
    next.rotate = turn;
  }
  shown = next;
  draw();
});
canvas.addEventListener('pointerup', async () => {
  if (!drag) return;
  const next = shown;
  drag = null;
  const reach = state.arm.l1Mm + state.arm.l2Mm;
  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const body = { centerX: clamp(next.centerX, -reach, reach), centerY: clamp(next.centerY, -reach, reach),
                 width: clamp(next.width, 1, 2 * reach), rotate: next.rotate };
  const answer = await api('PUT', '/api/placement', body);
  // The dragged picture stays shown until the new plan is in.
  const nextPlan = answer ? await api('GET', '/api/plan') : null;
  if (nextPlan) plan = nextPlan;
  shown = null;
  if (answer) showState(answer); else draw();
});

$('picture').addEventListener('change', async () => {
  const file = $('picture').files[0];
  if (!file) return;
  const answer = await api('POST', '/api/picture?name=' + encodeURIComponent(file.name), undefined, file);
  if (answer) showState(answer);
  await refresh();
});
$('start').addEventListener('click', async () => {
  path = [];
  const answer = await api('POST', '/api/start');
  if (answer) showState(answer);
});
for (const [id, url] of [['pause', '/api/pause'], ['resume', '/api/resume'], ['stop', '/api/stop']]) {
  $(id).addEventListener('click', async () => {
    const answer = await api('POST', url);
    if (answer) showState(answer);
  });
}
$('speed').addEventListener('change', async () => {
  const answer = await api('PUT', '/api/placement', { speed: Number($('speed').value) });
  if (answer) showState(answer);
});
$('clip').addEventListener('change', async () => {
  const answer = await api('PUT', '/api/placement', { clip: $('clip').checked });
  if (answer) showState(answer);
  await refresh();
});
$('take-control').addEventListener('click', takeControl);

takeControl();
