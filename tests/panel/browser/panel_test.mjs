// The live panel in headless Chromium: qvx_acquire --serve on the simulated boards, the page
// loads and shows the boards, its chart moves, its counters rise, and Stop ends a run whose logs
// verify. Two runs: the pattern, which the program checks word by word (its chart has the same
// shape in every block, only its scale moves), and the sine, whose chart's pixels move, on which
// the time axis, the trend, pausing and zooming are checked. Then qvx_logread --serve on a folder
// in which a separate host program writes three runs one after another: the page moves to each.
// Usage: node panel_test.mjs [--build DIR] [--screenshot FILE] [--follower-screenshot FILE] [--keep]
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

const options = { build: "build/native", screenshot: null, followerScreenshot: null, keep: false };
for (let i = 2; i < process.argv.length; i++) {
  const option = process.argv[i];
  if (option === "--build") options.build = process.argv[++i];
  else if (option === "--screenshot") options.screenshot = process.argv[++i];
  else if (option === "--follower-screenshot") options.followerScreenshot = process.argv[++i];
  else if (option === "--keep") options.keep = true;
  else {
    console.error("usage: node panel_test.mjs [--build DIR] [--screenshot FILE] [--follower-screenshot FILE] [--keep]  (unknown: " + option + ")");
    process.exit(2);
  }
}
const build = path.resolve(options.build);
// A Windows build (qvx_acquire.exe) runs under wine, in the project's prefix.
const wine = fs.existsSync(path.join(build, "bin", "qvx_acquire.exe"));
const wineRun = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../../../cmake/wine-run.sh");
const acquire = path.join(build, "bin", wine ? "qvx_acquire.exe" : "qvx_acquire");
const logread = path.join(build, "bin", wine ? "qvx_logread.exe" : "qvx_logread");
const logHost = path.join(build, "bin", wine ? "follow_log_host.exe" : "follow_log_host");

class TestFailure extends Error {}

function fail(message) {
  throw new TestFailure(message);
}

const started = Date.now();

function check(condition, message) {
  if (!condition) fail(message);
  console.log("  ok (" + ((Date.now() - started) / 1000).toFixed(1) + " s): " + message);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls probe() until it returns a truthy value; fails after timeoutMs, with detail() if given.
async function waitFor(what, timeoutMs, probe, detail) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) fail("no " + what + " within " + timeoutMs / 1000 + " s" + (detail ? ": " + detail() : ""));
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
    const canvas = document.querySelector("#charts-area canvas");
    if (!canvas || canvas.width < 2) return null;
    const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
    let drawn = 0;
    for (let i = 3; i < data.length; i += 4) if (data[i] !== 0) drawn++;
    return { drawn, width: canvas.width, image: canvas.toDataURL() };
  });
}

async function counters(page) {
  const read = async (id) => Number((await page.locator(id).textContent()).replace(/,/g, ""));
  return { transfers: await read("#c-transfers"), delivered: await read("#c-delivered") };
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), "qvx-panel-"));
let browser = null;
const programs = [];

// qvx_acquire --serve on a port the system picks (the program prints it), in a folder of its
// own under the work folder; the Windows program under wine.
async function startProgram(name, data, extraOptions, program = acquire) {
  const folder = path.join(work, name);
  fs.mkdirSync(folder, { recursive: true });
  const run = { name, data, folder, url: null, output: "", exit: null };
  const programOptions = program === acquire ? ["--serve", "0", "--sim-data", data, "--log-dir", "logs", ...extraOptions]
                                             : ["--serve", "0", ...extraOptions];
  run.process = spawnTool(program, programOptions, folder);
  programs.push(run);
  run.process.stdout.on("data", (chunk) => { run.output += chunk; });
  run.process.stderr.on("data", (chunk) => { run.output += chunk; });
  run.exited = new Promise((resolve) => run.process.on("exit", (code, signal) => {
    run.exit = { code, signal };
    resolve(run.exit);
  }));
  await waitFor("panel address in the program's output", 60000, () => {
    if (run.exit) fail("the program ended before serving: " + JSON.stringify(run.exit));
    const printed = run.output.match(/^panel: (http:\/\/127\.0\.0\.1:\d+\/)\r?$/m);
    if (printed) run.url = printed[1];
    return printed !== null;
  });
  await waitFor("answer from " + run.url, 20000, () => pageAnswers(run.url));
  return run;
}

// A program of the build in the folder, under wine for a Windows build.
function spawnTool(program, programOptions, folder) {
  return wine ? spawn(wineRun, [program, ...programOptions], { cwd: folder, stdio: ["ignore", "pipe", "pipe"] })
              : spawn(program, programOptions, { cwd: folder, stdio: ["ignore", "pipe", "pipe"] });
}

// A page in a context of its own: deviceScaleFactor is the screen's device pixels per CSS pixel.
async function openPage(run, deviceScaleFactor) {
  const context = await browser.newContext({ viewport: { width: 1100, height: 900 }, deviceScaleFactor });
  const page = await context.newPage();
  page.columnsAsked = [];
  page.zoomsAsked = [];
  page.setDefaultTimeout(10000);
  // A script error or a blocked resource (the page's own security policy) shows as one of these.
  page.errors = [];
  page.on("pageerror", (error) => page.errors.push(String(error)));
  page.on("console", (message) => { if (message.type() === "error") page.errors.push(message.text()); });
  page.on("request", (request) => {
    const events = request.url().match(/\/events\?columns=(\d+)(?:&zoom=(\d+-\d+))?$/);
    if (events && events[2]) page.zoomsAsked.push(events[2]);
    else if (events) page.columnsAsked.push(Number(events[1]));
    if (!request.url().startsWith(run.url) && !request.url().startsWith("data:")) page.errors.push("request to " + request.url());
  });
  const answer = await page.goto(run.url, { timeout: 15000 });
  check(answer.status() === 200, run.name + ": the page loads (status " + answer.status() + ")");
  if (run.waitForBoards !== false) {
    await waitFor("boards on the page", 10000, async () => (await page.locator("#boards tr").count()) === 2);
  }
  return page;
}

async function firstChart(page) {
  const pixels = await waitFor("chart drawn", 10000, async () => {
    const now = await chartPixels(page);
    return now && now.drawn > 0 ? now : null;
  });
  const asked = page.columnsAsked.join(", ");
  check(page.columnsAsked.length === 1 && page.columnsAsked[0] === pixels.width,
        "the page asks for one column per device pixel of its " + pixels.width + " pixels wide chart (asked: " + asked + ")");
  return pixels;
}

// The program's exit, within 30 s.
async function exitOf(run) {
  let timer;
  const exit = await Promise.race([run.exited, new Promise((resolve) => { timer = setTimeout(resolve, 30000, null); })]);
  clearTimeout(timer);
  check(exit !== null, run.name + ": the program exits after the end");
  return exit;
}

// Stop on the page; the run ends, the program exits with the status the page shows (0 unless a
// report was seen), and a clean run's logs verify.
async function stopAndVerify(run, page, exitStatus = 0) {
  await page.locator("#stop").click();
  let text = "";
  await waitFor("stopping on the page", 5000, async () => {
    text = await page.locator("#run-state").textContent();
    return /stopping|end/.test(text);
  }, () => "the page says \"" + text + "\"");
  const state = await waitFor("end of the run on the page", 15000, async () => {
    text = await page.locator("#run-state").textContent();
    return text.startsWith("ended") ? text : null;
  }, () => "the page says \"" + text + "\"");
  check(true, run.name + ": Stop ends the run: the page says \"" + state + "\"");
  check(page.errors.length === 0, run.name + ": no script error, blocked resource or outside request on the page" +
        (page.errors.length ? ": " + page.errors.join("; ") : ""));
  await page.context().close();
  const exit = await exitOf(run);
  check(exit.code === exitStatus, run.name + ": the program exits with " + exitStatus + " (" + JSON.stringify(exit) + ")");
  check(state.endsWith(", exit status " + exitStatus), run.name + ": the page shows the exit status");
  if (exitStatus !== 0) return;
  check(/words lost:\s+0\r?\n/.test(run.output), run.name + ": no word lost between transfer and log file");
  if (run.data === "pattern") {
    check(/check:\s+passed/.test(run.output), run.name + ": its check of the delivered blocks and the logs passed");
  }
  const description = run.output.match(/description:\s+(\S+\.run\.json)/);
  check(description !== null, run.name + ": its summary names the run description");
  const verify = spawnSync(wine ? wineRun : logread, [...(wine ? [logread] : []), description[1], "--verify"],
                           { cwd: run.folder, encoding: "utf8", timeout: 60000 });
  check(verify.status === 0, run.name + ": qvx_logread " + description[1] + " --verify passes" +
        (verify.status === 0 ? "" : ": status " + verify.status + "\n" + verify.stdout + verify.stderr));
}

try {
  check(fs.existsSync(acquire), "the program is built: " + acquire);
  // Playwright gives the browser a fresh profile (--user-data-dir) of its own, and --no-sandbox
  // when run as root.
  browser = await chromium.launch({
    executablePath: findChromium(),
    headless: true,
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
    timeout: 30000,
  });

  // The pattern: the page, its counters and log files, and a run that passes the whole check.
  // Blocks of fewer words than the chart has columns: one column per word. A screen of two
  // device pixels per CSS pixel: the page asks for the canvas's width in device pixels.
  const pattern = await startProgram("pattern", "pattern", ["--until-stopped", "--words", "512"]);
  let page = await openPage(pattern, 2);
  const token = await page.locator('meta[name="qvx-stop-token"]').getAttribute("content");
  check(/^[0-9a-f]{32}$/.test(token), "the page has the run's stop token");
  const models = await page.locator("#boards tr td:nth-child(5)").allTextContents();
  check(models.every((model) => model.length > 0), "the page shows the two boards of the discovery: " + models.join(", "));
  check((await page.locator("#settings tr").count()) === 2, "the page shows both record boards' settings");
  check((await page.locator("#charts-area canvas").count()) === 2, "a chart per record board");
  const drawn = await firstChart(page);
  check(drawn.drawn > 0, "the chart shows the latest block (" + drawn.drawn + " pixels drawn)");
  const scaleLow = () => page.locator(".axis-y span").last().textContent();
  const low = await waitFor("the chart's scale", 5000, async () => { const text = await scaleLow(); return text !== "" ? text : null; });
  const laterLow = await waitFor("a later block's scale", 5000, async () => { const text = await scaleLow(); return text !== low ? text : null; });
  check(true, "the chart's scale follows the pattern's index (from " + low + " to " + laterLow + ")");
  const before = await waitFor("counters on the page", 5000, async () => {
    const now = await counters(page);
    return Number.isFinite(now.transfers) && Number.isFinite(now.delivered) ? now : null;
  });
  const after = await waitFor("rising counters", 5000, async () => {
    const now = await counters(page);
    return now.transfers > before.transfers && now.delivered > before.delivered ? now : null;
  });
  check(true, "the counters rise (transfers " + before.transfers + " -> " + after.transfers +
        ", words delivered " + before.delivered + " -> " + after.delivered + ")");
  // A field the page misreads shows as one of these words.
  const misread = (await page.locator("main").innerText()).match(/\[object \w+\]|undefined|NaN/g);
  check(misread === null, "every field on the page reads as text or a number" + (misread ? ": " + misread.join(", ") : ""));
  await waitFor("log file on the page", 5000, async () => (await page.locator("#files tr td").first().textContent()).includes("acquire-1.bin"));
  check(true, "the page shows the log file");
  await stopAndVerify(pattern, page);

  // The sine moves from block to block: the chart's pixels must change between two moments.
  const sine = await startProgram("sine", "sine", ["--until-stopped"]);
  page = await openPage(sine, 1);
  const first = await firstChart(page);
  const second = await waitFor("change of the chart", 5000, async () => {
    const pixels = await chartPixels(page);
    return pixels && pixels.image !== first.image ? pixels : null;
  });
  check(second.drawn > 0, "sine: the chart's pixels change between two moments");
  // qvx_acquire declares the sine's layout: a channel in volts on the simulator's +-10 V.
  const sineCaption = await page.locator(".chart figcaption").first().textContent();
  const sineScale = await page.locator(".axis-y span").allTextContents();
  check(sineCaption.includes("1 channel in V") && sineScale[0] === "10 V" && sineScale[1] === "-10 V",
        "sine: the declared layout is drawn in volts (" + sineCaption + ", " + sineScale.slice(0, 2).join(" to ") + ")");
  // Where the rate is known (qvx_acquire records the simulator's), the axis is in ms.
  const axis = await page.locator(".axis-x span").allTextContents();
  check(axis[0] === "0 ms" && axis[1] === "10.24 ms", "sine: the time axis of a 1,024-word block at 100,000 words/s reads " + axis.join(" to "));
  const rates = await waitFor("the rates", 5000, async () => {
    const text = await page.locator("#c-rates").textContent();
    return /blocks\/s, .* MB\/s/.test(text) ? text : null;
  });
  check(true, "sine: the page shows the rates as the console does: " + rates);
  const trendDrawn = await waitFor("the trend drawn", 8000, () => page.evaluate(() => {
    const canvas = document.querySelector("#trend-blocks");
    if (canvas.width < 2) return false;
    const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
    for (let i = 3; i < data.length; i += 4) if (data[i] !== 0) return true;
    return false;
  }));
  check(trendDrawn, "sine: the trend over the run is drawn");
  // Paused, the chart holds still while the counters go on; resumed, it moves again.
  await page.locator("#pause").click();
  await sleep(300);
  const held = await chartPixels(page);
  const heldCounters = await counters(page);
  await sleep(1000);
  const stillHeld = await chartPixels(page);
  const laterCounters = await counters(page);
  check(held.image === stillHeld.image && laterCounters.transfers > heldCounters.transfers,
        "sine: paused, the chart holds still while the counters rise (" + heldCounters.transfers + " -> " + laterCounters.transfers + ")");
  await page.locator("#pause").click();
  await waitFor("the chart moving again", 5000, async () => (await chartPixels(page)).image !== stillHeld.image);
  check(true, "sine: resumed, the chart moves again");
  // Dragging across the left quarter of a chart zooms into it: the page asks for that part, and
  // the axis ends at a quarter of the block.
  const box = await page.locator("#charts-area canvas").first().boundingBox();
  await page.mouse.move(box.x + 1, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 4, box.y + box.height / 2, { steps: 4 });
  await page.mouse.up();
  const zoomed = await waitFor("the zoomed axis", 5000, async () => {
    const ends = await page.locator(".axis-x span").allTextContents();
    return ends[1] !== "10.24 ms" ? ends : null;
  }, () => "asked: " + page.columnsAsked.join(", "));
  const end = Number(zoomed[1].replace(/[^0-9.]/g, ""));
  const quarter = page.zoomsAsked.some((zoom) => {
    const [from, to] = zoom.split("-").map(Number);
    return from < 1000 && Math.abs(to - 16384) < 400;
  });
  check(quarter && end > 2.4 && end < 2.7,
        "sine: a drag zooms into part of the block (" + zoomed.join(" to ") + ", asked " + page.zoomsAsked.join(", ") + ")");
  await page.locator("#zoom-reset").click();
  await waitFor("the whole block again", 5000, async () => (await page.locator(".axis-x span").allTextContents())[1] === "10.24 ms");
  check(true, "sine: \"Whole block\" shows the whole block again");
  const askedBefore = page.columnsAsked.length;
  await page.setViewportSize({ width: 700, height: 900 });
  const narrower = await waitFor("the narrower chart asked for", 5000, async () => {
    const pixels = await chartPixels(page);
    const last = page.columnsAsked[page.columnsAsked.length - 1];
    return page.columnsAsked.length === askedBefore + 1 && last < first.width && pixels && pixels.width === last ? pixels : null;
  }, () => "asked: " + page.columnsAsked.join(", "));
  check(narrower.drawn > 0, "sine: a narrower window asks again, for its " + narrower.width + " columns, and draws them");
  await stopAndVerify(sine, page);

  // A failed transfer, gone on from: the page lists the report as the program printed it.
  const faulty = await startProgram("report", "sine", ["--until-stopped", "--keep-going", "--sim-fault", "DMA_TRANSFER:5:606"]);
  page = await openPage(faulty, 1);
  const printed = await waitFor("the report in the program's output", 10000, async () =>
    faulty.output.match(/report during block \d+: (code \d+ \(0x[0-9A-F]+\), source "[^"]*")/));
  check(printed[1].startsWith("code 606 (0x25E)"), "report: the program printed the injected status: " + printed[1]);
  let listed = [];
  await waitFor("the report on the page", 5000, async () => {
    listed = await page.locator("#reports li").allTextContents();
    return listed.length > 0;
  });
  check(listed.length === 1 && listed[0].startsWith(printed[1]),
        "report: the page lists the one report with its code and source text: " + listed.join(" | "));
  check(await page.locator("#no-reports").isHidden(), "report: the page no longer says there is none");
  if (options.screenshot) {
    await sleep(1000);  // a few status events: the counters and the log file's size are in the picture
    await page.screenshot({ path: path.resolve(options.screenshot), fullPage: true });
    console.log("  screenshot: " + options.screenshot);
  }
  await stopAndVerify(faulty, page, 1);

  // A run of a given time ends by itself: the page says how, and Stop is no longer offered.
  const timed = await startProgram("timed", "pattern", ["--seconds", "2"]);
  page = await openPage(timed, 1);
  let state = "";
  await waitFor("the end of the timed run on the page", 15000, async () => {
    state = await page.locator("#run-state").textContent();
    return state.startsWith("ended");
  }, () => "the page says \"" + state + "\"");
  check(state === "ended: after the 2 s asked for, exit status 0", "timed: the page says \"" + state + "\"");
  check(await page.locator("#stop").isDisabled(), "timed: the Stop button is disabled after the end");
  await page.context().close();
  const timedExit = await exitOf(timed);
  check(timedExit.code === 0, "timed: the program exits with 0 (" + JSON.stringify(timedExit) + ")");
  // A folder in which a separate host program writes three runs, one after another: the
  // follower's page shows each, who writes it, no Stop, and moves on to the next.
  fs.mkdirSync(path.join(work, "folder", "runs"), { recursive: true });
  const follower = await startProgram("folder", "pattern", ["runs"], logread);
  follower.waitForBoards = false;
  page = await openPage(follower, 1);
  check(await page.locator("#stop").isHidden(), "folder: no Stop on the page of a run another program writes");
  for (let n = 1; n <= 3; n++) {
    // The first run long enough for a few points of its trend.
    const records = n === 1 ? 500 : 250;
    const host = spawnTool(logHost, ["runs/run-" + n + ".bin", String(records), "1024", "100000"], follower.folder);
    let hostOutput = "";
    host.stdout.on("data", (chunk) => { hostOutput += chunk; });
    host.stderr.on("data", (chunk) => { hostOutput += chunk; });
    const hostExit = new Promise((resolve) => host.on("exit", (code) => resolve(code)));
    let writer = "";
    await waitFor("run " + n + " on the page", 20000, async () => {
      writer = await page.locator("#writer").textContent();
      return writer.includes("run-" + n + ".bin.run.json");
    }, () => "the page says \"" + writer + "\"; the follower printed:\n" + follower.output + hostOutput);
    const written = writer.match(/written by process (\d+) on (\S+)/);
    check(written !== null && (wine || Number(written[1]) === host.pid),
          "folder: run " + n + ": the page says who writes it: " + writer);
    check((await page.locator("#title").textContent()) === "log_host: a run followed as it is written",
          "folder: run " + n + ": the page has the run's title");
    if (n === 1) {
      await firstChart(page);
      const before = await waitFor("counters of run 1", 5000, async () => {
        const now = await counters(page);
        return now.transfers > 0 ? now : null;
      });
      const after = await waitFor("rising counters of run 1", 5000, async () => {
        const now = await counters(page);
        return now.transfers > before.transfers ? now : null;
      });
      check(true, "folder: run 1: a chart is drawn and the records rise (" + before.transfers + " -> " + after.transfers + ")");
      if (options.followerScreenshot) {
        await sleep(2500);
        await page.screenshot({ path: path.resolve(options.followerScreenshot), fullPage: true });
        console.log("  screenshot: " + options.followerScreenshot);
      }
    }
    check((await hostExit) === 0, "folder: run " + n + ": the host program logged it and exited with 0" + (hostOutput ? ": " + hostOutput : ""));
    let state = "";
    await waitFor("the end of run " + n, 10000, async () => {
      state = await page.locator("#run-state").textContent();
      return state.startsWith("ended");
    }, () => "the page says \"" + state + "\"");
    check(state === "ended: closed by its writer; waiting for the next run in the folder",
          "folder: run " + n + ": the page says \"" + state + "\"");
    check(Number((await page.locator("#c-transfers").textContent()).replace(/,/g, "")) === records,
          "folder: run " + n + ": all " + records + " records counted");
  }
  check(page.errors.length === 0, "folder: no script error, blocked resource or outside request on the page" +
        (page.errors.length ? ": " + page.errors.join("; ") : ""));
  await page.context().close();
  follower.process.kill("SIGINT");
  const followerExit = await exitOf(follower);
  check(followerExit.code === 0, "folder: qvx_logread --serve ends on Ctrl-C with 0 (" + JSON.stringify(followerExit) + ")");
  // A finished run whose description declares a layout (as a program declares it with
  // QVX_Set_Run_Property): the sine run's, with board A's word read as one channel in volts.
  // The follower's page draws the channel in its unit and names it.
  const declared = path.join(sine.folder, "logs", "acquire-1.bin.run.json");
  const description = JSON.parse(fs.readFileSync(declared, "utf8"));
  for (const name of Object.keys(description.properties)) {
    if (name.startsWith("layout.")) delete description.properties[name];
  }
  Object.assign(description.properties, {
    "layout.A.channels": "1", "layout.A.channel_names": "level", "layout.A.value_mask": "0xFFFF",
    "layout.A.scale": "0.00030517578125", "layout.A.offset": "-10", "layout.A.unit": "V",
  });
  fs.writeFileSync(declared, JSON.stringify(description));
  const layoutRun = await startProgram("layout", "sine", [path.join("..", "sine", "logs", "acquire-1.bin.run.json")], logread);
  page = await openPage(layoutRun, 1);
  const caption = await waitFor("board A's channel", 10000, async () => {
    const text = await page.locator(".chart figcaption").first().textContent();
    return text.includes("1 channel in V") ? text : null;
  });
  const scale = await page.locator(".axis-y span").allTextContents();
  check(caption.includes("level") && scale[0] === "10 V" && scale[1] === "-10 V",
        "layout: the declared channel is drawn in volts (" + caption + ", " + scale.slice(0, 2).join(" to ") + ")");
  check((await page.locator("#settings tr").first().textContent()).includes("1 channel (level) in V"),
        "layout: the settings name the layout");
  check((await page.locator(".chart figcaption").nth(1).textContent()).includes("level from 0 to 65,535"),
        "layout: board B, which declares none, stays in words");
  check(page.errors.length === 0, "layout: no script error on the page" + (page.errors.length ? ": " + page.errors.join("; ") : ""));
  await page.context().close();
  layoutRun.process.kill("SIGINT");
  check((await exitOf(layoutRun)).code === 0, "layout: qvx_logread --serve ends on Ctrl-C with 0");
  console.log("panel browser test: passed");
} catch (error) {
  process.exitCode = 1;
  console.error("panel browser test: FAILED: " + (error instanceof TestFailure ? error.message : error.stack));
  for (const run of programs) console.error("--- qvx_acquire's output (" + run.name + "):\n" + run.output);
} finally {
  if (browser) await browser.close().catch(() => {});
  for (const run of programs) if (run.exit === null) run.process.kill("SIGKILL");
  if (options.keep) console.log("kept: " + work);
  else fs.rmSync(work, { recursive: true, force: true });
}
