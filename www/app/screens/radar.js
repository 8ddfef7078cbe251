// Where each device sits on the radar. The order comes from a hash of the id, so a device
// keeps its place among the others while devices come and go.

// 32-bit FNV-1a over the id's UTF-16 code units, as an angle 0.0–359.9 used only for order.
export function angleKey(id) {
  let h = 2166136261;
  const s = String(id);
  for (let i = 0; i < s.length; i++) {
    h ^= s.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return (h % 3600) / 10;
}

// devices: [{id, offline}] in any order. Returns {slots: [{id, x, y, ring}], empty, many,
// online, away}; x and y are percent of the radar's width and height.
export function radarLayout(devices) {
  const keyed = devices.map((d) => ({ d, key: angleKey(d.id) }));
  keyed.sort((a, b) => !!a.d.offline - !!b.d.offline || a.key - b.key);
  const n = keyed.length;
  const innerCount = n <= 8 ? n : Math.min(6, Math.ceil(n / 2.4));
  const rings = [
    { list: keyed.slice(0, innerCount), r: n > 8 ? 27 : 37, rot: n === 2 ? 90 : n === 1 ? 35 : 0, ring: 0 },
  ];
  const outer = keyed.slice(innerCount);
  if (outer.length) rings.push({ list: outer, r: 44, rot: 360 / outer.length / 2, ring: 1 });
  const slots = [];
  for (const { list, r, rot, ring } of rings) {
    const m = list.length;
    list.forEach(({ d }, k) => {
      const a = ((rot + (k * 360) / m - 90) * Math.PI) / 180;
      slots.push({ id: d.id, x: 50 + r * Math.cos(a), y: 50 + r * Math.sin(a), ring });
    });
  }
  const away = devices.filter((d) => d.offline).length;
  return { slots, empty: n === 0, many: n > 8, online: n - away, away };
}

export function countLine(online, away) {
  return online + ' nearby' + (away ? ' · ' + away + ' away' : '');
}

// The progress ring: a circle of radius 37 in an 80 × 80 box with a path length of 100.
export function ringPercent(total, sent) {
  if (!(total > 0)) return 0;
  return Math.min(100, (sent / total) * 100);
}
