// The live panel in headless Chromium: qvx_acquire --serve on the simulated boards, the page
// loads and shows the boards, its chart moves, its counters rise, and Stop ends a run whose logs verify.
// Usage: node panel_test.mjs [--build DIR] [--screenshot FILE] [--keep]
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

const options = { build: "build/native", screenshot: null, keep: false };
for (let i = 2; i < process.argv.length; i++) {
  const option = process.argv[i];
  if (option === "--build") options.build = process.argv[++i];
  else if (option === "--screenshot") options.screenshot = process.argv[++i];
  else if (option === "--keep") options.keep = true;
  else {
    console.error("usage: node panel_test.mjs [--build DIR] [--screenshot FILE] [--keep]  (unknown: " + option + ")");
    process.exit(2);
  }
}
const build = path.resolve(options.build);
const acquire = path.join(build, "bin", "qvx_acquire");
const logread = path.join(build, "bin", "qvx_logread");

class TestFailure extends Error {}

function fail(message) {
  throw new TestFailure(message);
}

function check(condition, message) {
  if (!condition) fail(message);
  console.log("  ok: " + message);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls probe() until it returns a truthy value; fails after timeoutMs.
async function waitFor(what, timeoutMs, probe) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) fail("no " + what + " within " + timeoutMs / 1000 + " s");
    await sleep(100);
  }
}

function findChromium() {
  if (process.env.QVX_CHROMIUM) return process.env.QVX_CHROMIUM;
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const candidate = path.join(dir, name);
      if (fs.existsSync(candidate)) return candidate;
    }
  }
  fail("no chromium on PATH (set QVX_CHROMIUM to the browser)");
}

// A port free a moment ago; the program refuses to start if another process took it meanwhile.
function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function pageAnswers(url) {
  try {
    return (await fetch(url, { signal: AbortSignal.timeout(1000) })).status === 200;
  } catch {
    return false;
  }
}

// The chart's pixels as one string, so that two moments compare; also whether anything was drawn.
async function chartPixels(page) {
  return page.evaluate(() => {
    const canvas = document.querySelector("canvas");
    if (!canvas || canvas.width < 2) return null;
    const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
    let drawn = 0;
    for (let i = 3; i < data.length; i += 4) if (data[i] !== 0) drawn++;
    return { drawn, image: canvas.toDataURL() };
  });
}

async function counters(page) {
  const read = async (id) => Number((await page.locator(id).textContent()).replace(/,/g, ""));
  return { transfers: await read("#c-transfers"), delivered: await read("#c-delivered") };
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), "qvx-panel-"));
let program = null;
let browser = null;
let programOutput = "";
let programExit = null;

try {
  check(fs.existsSync(acquire), "the program is built: " + acquire);
  const port = await freePort();
  const url = "http://127.0.0.1:" + port + "/";
  // The sine moves from block to block, so the chart must change between two moments.
  program = spawn(acquire, ["--serve", String(port), "--until-stopped", "--sim-data", "sine", "--log-dir", "logs"],
                  { cwd: work, stdio: ["ignore", "pipe", "pipe"] });
  program.stdout.on("data", (chunk) => { programOutput += chunk; });
  program.stderr.on("data", (chunk) => { programOutput += chunk; });
  const exited = new Promise((resolve) => program.on("exit", (code, signal) => {
    programExit = { code, signal };
    resolve(programExit);
  }));
  await waitFor("answer from " + url, 20000, async () => {
    if (programExit) fail("the program ended before serving: " + JSON.stringify(programExit) + "\n" + programOutput);
    return pageAnswers(url);
  });

  const profile = path.join(work, "profile");
  browser = await chromium.launchPersistentContext(profile, {
    executablePath: findChromium(),
    headless: true,
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
    viewport: { width: 1100, height: 900 },
    timeout: 30000,
  });
  const page = browser.pages()[0] || (await browser.newPage());
  page.setDefaultTimeout(10000);
  // A script error or a blocked resource (the page's own security policy) shows as one of these.
  const pageErrors = [];
  page.on("pageerror", (error) => pageErrors.push(String(error)));
  page.on("console", (message) => { if (message.type() === "error") pageErrors.push(message.text()); });
  page.on("request", (request) => {
    if (!request.url().startsWith(url) && !request.url().startsWith("data:")) pageErrors.push("request to " + request.url());
  });

  const answer = await page.goto(url, { timeout: 15000 });
  check(answer.status() === 200, "the page loads (status " + answer.status() + ")");
  const token = await page.locator('meta[name="qvx-stop-token"]').getAttribute("content");
  check(/^[0-9a-f]{32}$/.test(token), "the page has the run's stop token");

  await waitFor("boards on the page", 10000, async () => (await page.locator("#boards tr").count()) === 2);
  const models = await page.locator("#boards tr td:nth-child(5)").allTextContents();
  check(models.every((model) => model.length > 0), "the page shows the two boards of the discovery: " + models.join(", "));
  check((await page.locator("#settings tr").count()) === 2, "the page shows both record boards' settings");
  check((await page.locator("canvas").count()) === 2, "a chart per record board");

  const first = await waitFor("chart drawn", 10000, async () => {
    const pixels = await chartPixels(page);
    return pixels && pixels.drawn > 0 ? pixels : null;
  });
  check(first.drawn > 0, "the chart shows the latest block (" + first.drawn + " pixels drawn)");
  const hi = await page.locator(".axis-y span").first().textContent();
  check(hi.length > 0 && hi !== "–", "the chart has its scale (high end " + hi + ")");

  const before = await waitFor("counters on the page", 5000, async () => {
    const now = await counters(page);
    return Number.isFinite(now.transfers) && Number.isFinite(now.delivered) ? now : null;
  });
  const second = await waitFor("change of the chart", 5000, async () => {
    const pixels = await chartPixels(page);
    return pixels && pixels.image !== first.image ? pixels : null;
  });
  check(second.image !== first.image, "the chart's pixels change between two moments");
  const after = await waitFor("rising counters", 5000, async () => {
    const now = await counters(page);
    return now.transfers > before.transfers && now.delivered > before.delivered ? now : null;
  });
  check(after.transfers > before.transfers,
        "the counters rise (transfers " + before.transfers + " -> " + after.transfers +
        ", words delivered " + before.delivered + " -> " + after.delivered + ")");
  await waitFor("log file on the page", 5000, async () => (await page.locator("#files tr td").first().textContent()).includes("acquire-1.bin"));
  check(true, "the page shows the log file");

  if (options.screenshot) {
    await page.screenshot({ path: path.resolve(options.screenshot), fullPage: true });
    console.log("  screenshot: " + options.screenshot);
  }

  await page.locator("#stop").click();
  await waitFor("stopping on the page", 5000, async () => /stopping|end/.test(await page.locator("#run-state").textContent()));
  const state = await waitFor("end of the run on the page", 15000, async () => {
    const text = await page.locator("#run-state").textContent();
    return text.startsWith("ended") ? text : null;
  });
  check(true, "Stop ends the run: the page says \"" + state + "\"");
  check(pageErrors.length === 0, "no script error, blocked resource or outside request on the page" +
        (pageErrors.length ? ": " + pageErrors.join("; ") : ""));
  await browser.close();
  browser = null;

  const timeout = sleep(30000).then(() => null);
  const exit = await Promise.race([exited, timeout]);
  check(exit !== null, "the program exits after the stop");
  check(exit.code === 0, "the program exits with 0 (" + JSON.stringify(exit) + ")");
  check(/check:\s+passed/.test(programOutput), "its log check passed");
  const description = programOutput.match(/description:\s+(\S+\.run\.json)/);
  check(description !== null, "its summary names the run description");
  const verify = spawnSync(logread, [description[1], "--verify"], { cwd: work, encoding: "utf8", timeout: 60000 });
  check(verify.status === 0, "qvx_logread " + description[1] + " --verify passes" +
        (verify.status === 0 ? "" : ": status " + verify.status + "\n" + verify.stdout + verify.stderr));
  console.log("panel browser test: passed");
} catch (error) {
  process.exitCode = 1;
  console.error("panel browser test: FAILED: " + (error instanceof TestFailure ? error.message : error.stack));
  if (programOutput) console.error("--- qvx_acquire's output:\n" + programOutput);
} finally {
  if (browser) await browser.close().catch(() => {});
  if (program && programExit === null) program.kill("SIGKILL");
  if (options.keep) console.log("kept: " + work);
  else fs.rmSync(work, { recursive: true, force: true });
}
