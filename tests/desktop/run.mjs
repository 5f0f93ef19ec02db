// Runs the browser test when it can run: playwright-core installed here
// (npm ci) and Chromium present. Otherwise it says what is missing and exits
// with 77, which CTest counts as skipped.

import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const chromium = process.env.CHROMIUM_PATH ?? "/usr/bin/chromium";
const missing = [];
if (!existsSync(join(here, "node_modules/playwright-core/package.json"))) {
  missing.push(`playwright-core (run npm ci in ${here})`);
}
if (!existsSync(chromium)) missing.push(`Chromium at ${chromium} (apt-get install chromium)`);
if (missing.length > 0) {
  console.log(`skipping the desktop browser test; missing: ${missing.join(", ")}`);
  process.exit(77);
}
const tests = ["desktop.test.mjs", "program.test.mjs"].map((file) => join(here, file));
const result = spawnSync(process.execPath, ["--test", "--test-concurrency=1", ...tests], {
  stdio: "inherit",
});
process.exit(result.status ?? 1);
