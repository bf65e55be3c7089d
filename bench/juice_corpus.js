// Times juice (the JavaScript CSS inliner) over the same newsletter corpus as
// bench_inliner: one pass inlines every file once. Prints one JSON line.
'use strict';
const fs = require('fs');
const path = require('path');
const juice = require('juice');

const dir = process.argv[2];
const minSeconds = Number(process.argv[3] || 3);
const files = fs.readdirSync(dir).filter((f) => f.endsWith('.html')).sort();
const messages = files.map((f) => fs.readFileSync(path.join(dir, f), 'utf8'));
const bytes = files.reduce((n, f) => n + fs.statSync(path.join(dir, f)).size, 0);

const pass = () => {
  let out = 0;
  for (const m of messages) out += juice(m).length;
  return out;
};
for (let i = 0; i < 5; i++) pass(); // warm the JIT up

let passes = 0;
const cpuStart = process.cpuUsage();
const start = process.hrtime.bigint();
let elapsed = 0;
while (elapsed < minSeconds) {
  pass();
  passes++;
  elapsed = Number(process.hrtime.bigint() - start) / 1e9;
}
const msPerPass = (elapsed * 1000) / passes;
const cpu = process.cpuUsage(cpuStart);
const cpuMsPerPass = (cpu.user + cpu.system) / 1000 / passes;
console.log(JSON.stringify({
  ms_per_pass: msPerPass,
  cpu_ms_per_pass: cpuMsPerPass,
  messages_per_second: (messages.length * passes) / elapsed,
  mb_per_second: (bytes * passes) / elapsed / 1e6,
  peak_rss_mb: process.resourceUsage().maxRSS / 1024,
  messages: messages.length,
}));
