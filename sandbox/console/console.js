// The sandbox console: four views over the /_sandbox/ endpoints, refreshed while requests
// arrive (the webhooks' every second: their attempts come without a request). Plain DOM, no framework; every text from the world goes in as text, never as markup.
'use strict';
(() => {
  const SVG = 'http://www.w3.org/2000/svg';
  const view = document.getElementById('view');
  const errorBox = document.getElementById('error');
  const live = document.getElementById('live');
  let log = [];       // requests seen so far, oldest first
  let last = 0;       // the newest request number seen
  let current = null; // {key, refresh}: the view on screen
  let machineFilter = '';
  let requestFilter = '';

  function el(tag, attrs, ...kids) {
    const e = tag.startsWith('svg:') ? document.createElementNS(SVG, tag.slice(4)) : document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) {
      if (v === null || v === undefined || v === false) continue;
      if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
      else e.setAttribute(k, v === true ? '' : v);
    }
    for (const k of kids.flat()) if (k !== null && k !== undefined && k !== false) e.append(k instanceof Node ? k : String(k));
    return e;
  }
  const tag = (word) => el('span', {class: 'tag ' + word}, word);
  const link = (hash, text) => el('a', {href: '#/' + hash}, text);

  function showError(message) {
    errorBox.hidden = !message;
    errorBox.textContent = message || '';
  }

  async function get(path) {
    const r = await fetch('/_sandbox/' + path, {cache: 'no-store'});
    const body = await r.json();
    if (!r.ok) throw new Error(body.message || 'HTTP ' + r.status);
    return body;
  }

  // An operator action (a POST unless `method` says otherwise); the page shows its answer's
  // error, and refreshes either way.
  async function act(path, body, method) {
    try {
      const r = await fetch('/_sandbox/' + path, {method: method || 'POST', headers: {'Content-Type': 'application/json'},
        body: method === 'DELETE' ? undefined : JSON.stringify(body || {})});
      const answer = await r.json();
      showError(r.ok ? '' : answer.message);
    } catch (e) {
      showError(e.message);
    }
    await poll();
    if (current) await current.refresh();
  }

  // The first `want` entries of a list that the sandbox gives in pages (`limit` and a cursor
  // that the previous page names), as many requests as that takes; `query` narrows it.
  async function pages(path, {list, cursor, next, want, most, query}) {
    const items = [];
    let from = '', total = 0;
    do {
      const q = new URLSearchParams(query || {});
      q.set('limit', Math.min(most, want - items.length));
      if (from) q.set(cursor, from);
      const page = await get(path + '?' + q);
      items.push(...page[list]);
      total = page.total;
      from = page[next] || '';
    } while (from && items.length < want);
    return {items, total, more: from !== ''};
  }

  // "N of M shown" and, while there are more, the button that shows the next page.
  function moreBar(id, shown, total, more, onmore) {
    const click = () => onmore().then(() => showError(''), (e) => showError(e.message));
    return el('div', {class: 'bar more'}, el('span', {}, `${shown} of ${total} shown`),
      more ? el('button', {id, 'data-action': 'more', onclick: click}, 'More') : null);
  }

  function time(ms) {
    const d = new Date(ms);
    return d.toTimeString().slice(0, 8) + '.' + String(d.getMilliseconds()).padStart(3, '0');
  }
  const short = (rfc3339) => rfc3339 ? rfc3339.replace('T', ' ').replace('Z', '') : '';

  // ---- Machines -------------------------------------------------------------------------

  // A length of about a fifth of the map's width, rounded to 1, 2 or 5 times a power of ten.
  function scaleKm(widthKm) {
    const target = widthKm / 5, power = 10 ** Math.floor(Math.log10(target));
    return [5, 2, 1].map((f) => f * power).find((v) => v <= target) || power;
  }

  function map(machines) {
    const lat = machines.map((m) => m.latitude), lon = machines.map((m) => m.longitude);
    const minLat = Math.min(...lat), maxLat = Math.max(...lat), minLon = Math.min(...lon), maxLon = Math.max(...lon);
    const squeeze = Math.cos((minLat + maxLat) / 2 * Math.PI / 180);  // equirectangular around the middle
    const k = 1000 / Math.max((maxLon - minLon) * squeeze, 1e-6);
    const height = Math.max((maxLat - minLat) * k, 100);
    const perKm = k / 111.32;  // map units per kilometre: a degree of latitude is about 111.32 km
    const svg = el('svg:svg', {class: 'map', viewBox: `-20 -20 1040 ${height + 90}`, role: 'group', 'aria-label': 'Map of the machines'});
    const label = el('svg:text', {class: 'map-label', x: 0, y: 0, visibility: 'hidden', 'aria-hidden': 'true'});
    const open = (m) => { location.hash = '#/machines/' + encodeURIComponent(m.machine_id); };
    for (const m of machines) {
      const x = (m.longitude - minLon) * squeeze * k, y = (maxLat - m.latitude) * k;
      const name = `${m.machine_id} ${m.name}`;
      // Names show on hover and on keyboard focus; Enter or Space opens the machine.
      const showName = () => {
        label.textContent = name;
        label.setAttribute('x', Math.min(Math.max(x, 0), 1000).toFixed(1));
        label.setAttribute('text-anchor', x > 700 ? 'end' : x < 300 ? 'start' : 'middle');
        label.setAttribute('y', (y < 30 ? y + 28 : y - 12).toFixed(1));
        label.setAttribute('visibility', 'visible');
      };
      const hideName = () => label.setAttribute('visibility', 'hidden');
      const dot = el('svg:circle', {cx: x.toFixed(1), cy: y.toFixed(1), r: 7, class: m.status, 'data-machine': m.machine_id,
        tabindex: 0, role: 'link', 'aria-label': `${name}, ${m.status.toLowerCase()}, ${m.available_cells} of ${m.total_cells} cells free`,
        onclick: () => open(m), onmouseenter: showName, onmouseleave: hideName, onfocus: showName, onblur: hideName,
        onkeydown: (e) => { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); open(m); } }},
      el('svg:title', {}, `${name} (${m.status}, ${m.available_cells}/${m.total_cells} free)`));
      svg.append(dot);
    }
    const km = scaleKm(1000 / perKm), bar = km * perKm, y0 = height + 45;
    svg.append(el('svg:g', {class: 'map-scale', 'data-km': km},
      el('svg:path', {d: `M0 ${y0 - 6} V${y0} H${bar.toFixed(1)} V${y0 - 6}`}),
      el('svg:text', {x: (bar + 10).toFixed(1), y: y0}, `${km} km`)));
    svg.append(label);
    return svg;
  }

  const machinePage = 500, reservationPage = 100;  // the sandbox's own page sizes

  function machinesView() {
    const content = el('div');
    let want = machinePage;  // grows by a page with each "More"
    const select = el('select', {id: 'machine-status', onchange: (e) => { machineFilter = e.target.value; want = machinePage; refresh().catch((err) => showError(err.message)); }},
      ['', 'ONLINE', 'OFFLINE', 'MAINTENANCE'].map((s) => el('option', {value: s, selected: s === machineFilter}, s || 'every status')));
    async function refresh() {
      const {items: shown, total, more} = await pages('machines', {list: 'machines', cursor: 'after', next: 'next_after',
        want, most: 5000, query: machineFilter ? {status: machineFilter} : {}});
      content.replaceChildren(
        shown.length ? map(shown) : el('p', {}, 'No machine has this status.'),
        el('div', {class: 'scroll'}, el('table', {id: 'machines'},
          el('tr', {}, el('th', {}, 'Machine'), el('th', {}, 'Name'), el('th', {}, 'Status'), el('th', {}, 'Free cells')),
          shown.map((m) => el('tr', {'data-machine': m.machine_id},
            el('td', {class: 'mono'}, link('machines/' + encodeURIComponent(m.machine_id), m.machine_id)),
            el('td', {}, m.name), el('td', {}, tag(m.status)), el('td', {}, `${m.available_cells} / ${m.total_cells}`))))),
        shown.length ? moreBar('more-machines', shown.length, total, more, () => { want += machinePage; return refresh(); }) : '');
    }
    const legend = el('span', {class: 'legend'}, ['ONLINE', 'OFFLINE', 'MAINTENANCE'].map((s) =>
      el('span', {}, el('i', {style: `background: var(--${s.toLowerCase()})`}), s.toLowerCase())));
    return {node: el('section', {}, el('h2', {}, 'Machines'), el('div', {class: 'bar'}, el('label', {}, 'Show ', select), legend), content), refresh};
  }

  function machineView(id) {
    const content = el('div');
    const path = 'machines/' + encodeURIComponent(id);
    async function refresh() {
      const {machine: m, cells, maintenances, maintenance_count} = await get(path);
      const statusButtons = ['ONLINE', 'OFFLINE', 'MAINTENANCE'].filter((s) => s !== m.status).map((s) =>
        el('button', {'data-action': 'status-' + s, onclick: () => act(path + '/status', {status: s})},
          s === 'ONLINE' ? 'Bring online' : s === 'OFFLINE' ? 'Take offline' : 'Put in maintenance'));
      const groups = ['S', 'M', 'L', 'XL'].map((size) => {
        const of = cells.filter((c) => c.size === size);
        if (!of.length) return null;
        return [el('h3', {}, `Size ${size} (${of.length})`), el('div', {class: 'cells'}, of.map((c) => {
          const cellPath = `${path}/cells/${encodeURIComponent(c.cell_id)}/`;
          const freeable = c.state === 'BLOCKED' || (c.state !== 'FREE' && !c.reservation_id);
          return el('div', {class: 'cell ' + c.state, 'data-cell': c.cell_id, 'data-state': c.state},
            el('b', {}, c.cell_id), c.state.toLowerCase(),
            c.cooling ? el('span', {title: 'cooling'}, ' ❄') : null, c.heating ? el('span', {title: 'heating'}, ' ♨') : null,
            c.reservation_id ? el('div', {}, link('reservations/' + encodeURIComponent(c.reservation_id), c.reservation_id)) : null,
            el('div', {}, c.state !== 'BLOCKED' ? el('button', {'data-action': 'block', onclick: () => act(cellPath + 'block')}, 'Block') : null,
              freeable ? el('button', {'data-action': 'free', onclick: () => act(cellPath + 'free')}, 'Free') : null));
        }))];
      });
      content.replaceChildren(el('div', {},
        el('div', {class: 'bar'}, el('h2', {}, `${m.name} `, el('span', {class: 'mono'}, m.machine_id)), tag(m.status), statusButtons),
        el('p', {}, `${m.address} · ${m.latitude}, ${m.longitude} · ${m.available_cells} of ${m.total_cells} cells free`),
        el('div', {class: 'legend'}, ['FREE', 'RESERVED', 'OCCUPIED', 'BLOCKED'].map((s) => el('span', {}, el('i', {class: s}), s.toLowerCase())),
          el('span', {}, '❄ cooling'), el('span', {}, '♨ heating')),
        groups.flat(),
        el('h3', {}, `Maintenance tickets (${maintenance_count})`),
        maintenance_count > maintenances.length ? el('p', {}, `The newest ${maintenances.length} shown.`) : null,
        maintenances.length ? el('div', {class: 'scroll'}, el('table', {id: 'tickets'},
          el('tr', {}, ['Ticket', 'Status', 'Cell', 'Reservation', 'Notes', 'Blocked', 'Created'].map((t) => el('th', {}, t))),
          maintenances.map((t) => el('tr', {}, el('td', {class: 'mono'}, t.maintenance_id), el('td', {}, t.status),
            el('td', {class: 'mono'}, t.cell_id || ''), el('td', {class: 'mono'}, t.reservation_id || ''), el('td', {}, t.notes),
            el('td', {}, t.cell_blocked ? 'yes' : 'no'), el('td', {}, short(t.created_at)))))) : el('p', {}, 'None.')));
    }
    // Outside what the refresh redraws, so that a code being typed survives the page's updates.
    const code = el('input', {id: 'keypad-code', inputmode: 'numeric', autocomplete: 'off', maxlength: 6, size: 8,
      placeholder: '6 digits', 'aria-label': 'Code'});
    const said = el('span', {id: 'keypad-result', role: 'status'});
    const keypad = el('form', {class: 'bar', id: 'keypad', onsubmit: async (e) => {
      e.preventDefault();
      const typed = code.value.trim();
      said.textContent = '';
      await act(path + '/keypad', {code: typed});
      // A refused code is said in the error box, and changes nothing.
      if (errorBox.hidden) {
        said.textContent = `Code ${typed} taken: the door opened.`;
        code.value = '';
      }
    }}, el('label', {}, 'Keypad: type a drop-off or pick-up code ', code), el('button', {'data-action': 'keypad'}, 'Enter'), said);
    return {node: el('section', {}, el('p', {}, link('machines', '← all machines')), keypad, content), refresh};
  }

  // ---- Reservations ---------------------------------------------------------------------

  function timeline(r) {
    const step = (name, at, cls) => el('span', {class: at ? cls : null, title: at ? short(at) : 'not yet'}, name);
    return el('div', {class: 'timeline'}, step('created', r.created_at, 'done'), step('dropped off', r.dropped_off_at, 'done'),
      step('picked up', r.picked_up_at, 'done'),
      r.cancelled_at ? step('cancelled', r.cancelled_at, 'end') : r.abandoned_at ? step('abandoned', r.abandoned_at, 'end')
        : r.expired_at || r.status === 'EXPIRED' ? step('expired', r.expired_at || r.updated_at, 'end') : null);
  }

  function reservationsView(focus) {
    const content = el('div');
    let want = reservationPage;  // grows by a page with each "More"
    let scrolled = false;
    async function refresh() {
      // Newest first; each "More" reaches a page further back.
      const {items: list, total, more} = await pages('reservations', {list: 'reservations', cursor: 'before',
        next: 'next_before', want, most: 1000});
      const cell = (label, attrs, ...kids) => el('td', {'data-label': label, ...attrs}, ...kids);
      const missing = focus && !list.some(({reservation: r}) => r.reservation_id === focus);
      content.replaceChildren(missing ? el('p', {class: 'note'}, `${focus} is not among the ${list.length} newest shown; More shows older ones.`) : '',
        list.length ? el('div', {class: 'scroll'}, el('table', {id: 'reservations', class: 'cards'},
        el('tr', {}, ['Reservation', 'Status', 'Machine / cell', 'Order', 'Platform', 'Lifecycle', 'Codes',
          'Created', ''].map((t) => el('th', {}, t))),
        list.map(({platform, reservation: r}) => el('tr', {'data-reservation': r.reservation_id, class: r.reservation_id === focus ? 'focus' : null},
          cell('Reservation', {class: 'mono'}, link('reservations/' + encodeURIComponent(r.reservation_id), r.reservation_id)),
          cell('Status', {}, tag(r.status)),
          cell('Machine / cell', {class: 'mono'}, link('machines/' + encodeURIComponent(r.machine_id), r.machine_id),
            r.cell ? el('div', {}, r.cell.cell_id) : ''),
          cell('Order', {class: 'wrap'}, r.platform_order_id), cell('Platform', {class: 'mono'}, platform),
          cell('Lifecycle', {}, timeline(r)),
          cell('Codes', {class: 'mono', title: 'drop-off / pick-up'}, `${r.dropoff_code} / ${r.pickup_code}`),
          cell('Created', {class: 'created', title: 'updated ' + short(r.updated_at)}, short(r.created_at)),
          cell('', {}, r.status === 'PENDING' || r.status === 'PICKED_UP'
            ? el('button', {'data-action': 'expire-grace', onclick: () => act(`reservations/${encodeURIComponent(r.reservation_id)}/expire-grace`)},
              'Expire grace') : null))))) : el('p', {}, 'No reservation yet.'),
        list.length ? moreBar('more-reservations', list.length, total, more, () => { want += reservationPage; return refresh(); }) : '');
      if (focus) content.prepend(await reservationEvents(focus));
      const row = focus && !scrolled && content.querySelector(`tr[data-reservation="${CSS.escape(focus)}"]`);
      if (row) {  // once: the page updates every second, and the reader may scroll away
        row.scrollIntoView({block: 'nearest'});
        scrolled = true;
      }
    }
    // A reservation's own page follows its events' attempts, which come without a request.
    return {node: el('section', {}, el('h2', {}, 'Reservations'), content), refresh, live: !!focus};
  }

  // The events sent about one reservation, oldest first, as its story reads.
  async function reservationEvents(id) {
    let rows;
    try {
      rows = (await get('webhooks?reservation_id=' + encodeURIComponent(id))).deliveries.slice().reverse();
    } catch (e) {  // the reservations still show
      return el('p', {id: 'reservation-events', class: 'note'}, `The events of ${id} are not available: ${e.message}`);
    }
    return el('div', {id: 'reservation-events', 'data-reservation': id},
      el('h3', {}, `Events of ${id} (${rows.length})`),
      rows.length ? el('div', {class: 'scroll'}, el('table', {class: 'events'},
        el('tr', {}, ['Event', 'Type', 'State', 'Attempts', 'Last answer'].map((t) => el('th', {}, t))),
        rows.map((d) => el('tr', {'data-delivery': d.id, 'data-type': d.type},
          el('td', {class: 'mono'}, link('webhooks/' + encodeURIComponent(d.id), d.id)), el('td', {}, d.type),
          el('td', {}, hookTag(d.state)), el('td', {class: 'count'}, d.attempts.length), el('td', {}, lastAnswer(d))))))
        : el('p', {}, 'No event sent: the reservation has no webhook_url, or the log was cleared.'));
  }

  // ---- Webhooks -------------------------------------------------------------------------

  const hookTag = (state) => el('span', {class: 'tag hook-' + state}, state);
  const answerOf = (a) => a.status_code !== undefined ? String(a.status_code) : a.error || '—';
  const worldTime = (seconds) => short(new Date(seconds * 1000).toISOString().replace('.000Z', 'Z'));
  const lastAnswer = (d) => d.attempts.length ? answerOf(d.attempts[d.attempts.length - 1]) : 'not tried yet';

  let hookState = '', hookType = '';
  const hookTypes = ['created', 'dropped_off', 'picked_up', 'cancelled', 'abandoned', 'expired', 'completed', 'door_opened']
    .map((t) => 'reservation.' + t);

  // Every event sent, newest first, with its attempts; `focus` opens one's attempts.
  function webhooksView(focus) {
    const content = el('div');
    const open = new Set(focus ? [focus] : []);  // the events whose attempts are shown
    const filter = (id, values, get, set) => el('select', {id, onchange: (e) => { set(e.target.value); refresh().catch((err) => showError(err.message)); }},
      ['', ...values].map((v) => el('option', {value: v, selected: v === get()}, v || 'every ' + id.replace('hook-', ''))));
    const secret = el('code', {id: 'hook-secret', class: 'mono'});
    get('webhooks/secret').then((s) => { secret.textContent = s.secret; }, () => { secret.textContent = 'unknown'; });
    const clear = el('button', {id: 'clear-webhooks', onclick: () => act('webhooks', null, 'DELETE')}, 'Clear log');
    const attempts = (d) => el('tr', {class: 'attempts', 'data-attempts-of': d.id}, el('td', {colspan: 8, 'data-label': 'Attempts'},
      d.attempts.length ? el('ol', {}, d.attempts.map((a, i) => el('li', {'data-attempt': i + 1},
        el('span', {class: 'mono'}, time(Date.parse(a.at))), ' ',
        el('b', {class: a.status_code >= 200 && a.status_code < 300 ? 'ok' : 'err'}, answerOf(a)),
        a.duration_ms !== undefined ? ` in ${a.duration_ms.toFixed(1)} ms` : '',
        a.answer ? el('pre', {}, a.answer) : null))) : el('p', {}, 'Not tried yet.')));
    async function refresh() {
      const q = new URLSearchParams({limit: 200});
      if (hookState) q.set('state', hookState);
      if (hookType) q.set('type', hookType);
      const {deliveries} = await get('webhooks?' + q);
      const cell = (label, attrs, ...kids) => el('td', {'data-label': label, ...attrs}, ...kids);
      const toggle = (id) => { open.has(id) ? open.delete(id) : open.add(id); refresh().catch((e) => showError(e.message)); };
      content.replaceChildren(el('p', {}, `${deliveries.length} shown (the newest 200 at most).`),
        deliveries.length ? el('div', {class: 'scroll'}, el('table', {id: 'webhooks', class: 'cards'},
          el('tr', {}, ['Event', 'Type', 'Reservation', 'URL', 'State', 'Attempts', 'Last answer', ''].map((t) => el('th', {}, t))),
          deliveries.flatMap((d) => [el('tr', {'data-delivery': d.id, 'data-state': d.state, class: d.id === focus ? 'focus' : null},
            cell('Event', {class: 'mono wrap id'}, d.id),
            cell('Type', {}, d.type, el('div', {class: 'sub', title: "the world's time of the change"}, worldTime(d.event_at))),
            cell('Reservation', {class: 'mono'}, link('reservations/' + encodeURIComponent(d.reservation_id), d.reservation_id)),
            cell('URL', {class: 'mono wrap url'}, d.url),
            cell('State', {}, hookTag(d.state), d.state === 'pending' && d.next_at !== undefined
              ? el('div', {class: 'sub', title: "the next attempt, on the world's clock"}, 'next ' + worldTime(d.next_at)) : null),
            cell('Attempts', {class: 'count'}, d.attempts.length), cell('Last answer', {}, lastAnswer(d)),
            cell('', {}, el('button', {'data-action': 'attempts', 'aria-expanded': String(open.has(d.id)), onclick: () => toggle(d.id)},
              open.has(d.id) ? 'Hide attempts' : 'Attempts'),
              el('button', {'data-action': 'redeliver', title: 'Send it again, with the same webhook-id',
                onclick: () => act(`webhooks/${encodeURIComponent(d.id)}/redeliver`)}, 'Redeliver'))),
            open.has(d.id) ? attempts(d) : null]))) : el('p', {}, hookState || hookType ? 'No event of this kind.' : 'No event sent yet.'));
    }
    return {node: el('section', {}, el('h2', {}, 'Webhooks'),
      el('p', {}, 'Signed with ', secret, ' (webhook-signature: v1, HMAC-SHA256 of id.timestamp.body).'),
      el('div', {class: 'bar'}, el('label', {}, 'Show ', filter('hook-state', ['pending', 'delivered', 'failed', 'blocked'], () => hookState, (v) => { hookState = v; })),
        el('label', {}, filter('hook-type', hookTypes, () => hookType, (v) => { hookType = v; })), clear),
      content), refresh, live: true};
  }

  // ---- Requests -------------------------------------------------------------------------

  // A pasted line of `quaylock --trace` holds the request id; three digits are a status.
  function matcher(text) {
    const q = text.trim();
    if (!q) return () => true;
    const id = q.match(/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/i);
    if (id) return (e) => e.request_id.toLowerCase() === id[0].toLowerCase();
    if (/^[1-5]\d\d$/.test(q)) return (e) => String(e.status) === q;
    if (/^[1-5]xx$/i.test(q)) return (e) => String(e.status)[0] === q[0];
    const lower = q.toLowerCase();
    return (e) => `${e.method} ${e.target} ${e.request_id}`.toLowerCase().includes(lower);
  }

  // What was sent and what came back, for the request picked in the log.
  function bodies(e) {
    const part = (title, text, note) => el('div', {}, el('h3', {}, title, note ? el('span', {class: 'cut'}, ' ' + note) : null),
      text ? el('pre', {}, text) : el('p', {}, 'Empty.'));
    const cut = e.answer_truncated ? `(its first 64 KiB of ${e.answer_bytes} bytes)` : null;
    return el('div', {id: 'request-bodies', 'data-seq': e.seq},
      el('div', {class: 'bar'}, el('b', {}, `${e.method || '—'} ${e.target || e.note || ''} → ${e.status}`),
        el('button', {'data-action': 'hide-bodies', onclick: () => pick(null)}, 'Close')),
      el('div', {class: 'bodies'}, part('Request body', e.body), part('Answer body', e.answer_body, cut)));
  }

  let picked = null;  // the request whose bodies are shown, as the log answered it
  let pick = () => {};

  function requestsView() {
    const content = el('div');
    const search = el('input', {type: 'search', id: 'request-filter', value: requestFilter,
      placeholder: 'Request id, a line of quaylock --trace, or a status (404, 5xx)',
      oninput: (e) => { requestFilter = e.target.value; refresh(); }});
    const rate = el('input', {type: 'number', id: 'fail-rate', min: 0, max: 1, step: 0.05, style: 'width: 5rem'});
    const latency = el('input', {type: 'number', id: 'latency', min: 0, step: 50, style: 'width: 6rem'});
    const trouble = el('form', {class: 'bar', onsubmit: (e) => {
      e.preventDefault();
      act('settings', {fail_rate: Number(rate.value), latency_ms: Math.round(Number(latency.value))}).then(loadTrouble);
    }}, el('label', {}, 'Failure rate ', rate), el('label', {}, 'Latency (ms) ', latency), el('button', {id: 'apply-trouble'}, 'Apply'));
    async function loadTrouble() {
      const t = await get('settings');
      rate.value = t.fail_rate;
      latency.value = t.latency_ms;
    }
    loadTrouble().catch((e) => showError(e.message));
    // The page keeps no bodies (5000 answers of up to 64 KiB each would weigh on it): it asks
    // the log for the one request's record when its bodies are wanted.
    pick = async (seq) => {
      try {
        picked = seq === null ? null : (await get('requests?seq=' + seq)).requests[0] || null;
        if (seq !== null && !picked) showError(`request ${seq} is no longer in the log`);
      } catch (e) {
        showError(e.message);
      }
      refresh();
    };
    // What simulated trouble did to a request: a made-up answer, or a rule's delay alone.
    function faultTag(e) {
      const by = e.fault === 'fail-rate' ? '--fail-rate' : 'fault rule ' + e.fault;
      if (e.injected) {
        return el('span', {class: 'tag injected-tag', title: 'a simulated failure' + (e.fault ? ` (${by})` : '')},
          e.fault ? 'injected ' + e.fault : 'injected');
      }
      return e.fault ? el('span', {class: 'tag', title: 'delayed by ' + by}, 'delayed ' + e.fault) : null;
    }
    function refresh() {
      const match = matcher(requestFilter);
      const rows = [];
      for (let i = log.length - 1; i >= 0 && rows.length < 200; --i) if (match(log[i])) rows.push(log[i]);
      const cell = (label, attrs, ...kids) => el('td', {'data-label': label, ...attrs}, ...kids);
      content.replaceChildren(picked ? bodies(picked) : '',
        el('p', {}, `${rows.length} shown (the newest 200 at most) of ${log.length}.`), el('div', {class: 'scroll'}, el('table', {id: 'requests', class: 'cards'},
        el('tr', {}, ['Time', 'Method', 'Path', 'Status', 'Latency', 'X-Request-ID', 'API key', ''].map((t) => el('th', {}, t))),
        rows.map((e) => el('tr', {'data-request-id': e.request_id, 'data-seq': e.seq, class: e.injected ? 'injected' : null},
          cell('Time', {class: 'mono'}, time(e.at_ms)), cell('Method', {}, e.method || '—'),
          // A connection that spoke no HTTP has no method or path, only the reason; one that a
          // fault rule cut has both, and no status.
          e.note && !e.fault ? cell('Path', {class: 'note'}, e.note)
            : cell('Path', {class: 'mono wrap path'}, e.target, e.note ? el('div', {class: 'note'}, e.note) : null),
          cell('Status', {class: 'status ' + (e.status > 0 && e.status < 400 ? 'ok' : 'err')}, e.status || '—', faultTag(e)),
          cell('Latency', {class: 'latency'}, e.latency_ms.toFixed(1) + ' ms'),
          cell('X-Request-ID', {class: 'mono wrap id'}, e.request_id || '—'), cell('API key', {class: 'mono'}, e.api_key || '—'),
          cell('', {}, el('button', {'data-action': 'show-bodies', onclick: () => pick(e.seq)}, 'Bodies')))))));
      return Promise.resolve();
    }
    return {node: el('section', {}, el('h2', {}, 'Requests'), el('div', {class: 'bar'}, search), trouble, content), refresh};
  }

  // ---- Reset ----------------------------------------------------------------------------

  // Putting the world back loses every reservation, so it waits for a second, explicit yes.
  const resetDialog = document.getElementById('reset-dialog');
  document.getElementById('reset').addEventListener('click', () => resetDialog.showModal());
  document.getElementById('reset-cancel').addEventListener('click', () => resetDialog.close());
  document.getElementById('reset-confirm').addEventListener('click', async () => {
    resetDialog.close();
    // The log starts again on the server too; the numbering goes on, so `last` stays right.
    log = [];
    picked = null;
    document.getElementById('request-count').textContent = '';
    await act('reset');
  });

  // ---- Routing and live updates ---------------------------------------------------------

  async function show() {
    const [name, id] = location.hash.replace(/^#\/?/, '').split('/').map(decodeURIComponent);
    const key = location.hash;
    for (const a of document.querySelectorAll('nav a')) a.classList.toggle('on', a.id === 'nav-' + (name || 'machines'));
    const next = name === 'reservations' ? reservationsView(id) : name === 'requests' ? requestsView()
      : name === 'webhooks' ? webhooksView(id) : id ? machineView(id) : machinesView();
    current = {key, refresh: next.refresh, live: next.live};
    try {
      await next.refresh();
      if (current.key === key) view.replaceChildren(next.node);
      showError('');
    } catch (e) {
      showError(e.message);
    }
  }

  async function poll() {
    try {
      const got = await get('requests?limit=1000&after=' + last);
      live.classList.remove('stale');
      // Newest first; an action's poll may overlap the timer's: keep each request once.
      const fresh = got.requests.filter((e) => e.seq > last).reverse();
      for (const e of fresh) {  // bodies are asked for when shown
        delete e.body;
        delete e.answer_body;
      }
      if (!fresh.length) return false;
      log.push(...fresh);
      if (log.length > 5000) log.splice(0, log.length - 5000);
      last = fresh[fresh.length - 1].seq;
      document.getElementById('request-count').textContent = `(${log.length})`;
      return true;
    } catch (e) {
      live.classList.add('stale');
      return false;
    }
  }

  async function loop() {
    const fresh = await poll();
    if (current && (fresh || current.live)) {
      try { await current.refresh(); } catch (e) { showError(e.message); }
    }
    setTimeout(loop, 1000);
  }

  window.addEventListener('hashchange', show);
  poll().then(show).then(() => setTimeout(loop, 1000));
})();
