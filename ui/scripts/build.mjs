// Builds the document the program embeds: dist/index.html, dist/app.js and
// dist/app.css, nothing else.
import { build } from "esbuild";
import { copyFile, mkdir, rm } from "node:fs/promises";
import { fileURLToPath } from "node:url";
import { dirname, join } from "node:path";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const dist = join(root, "dist");

await rm(dist, { recursive: true, force: true });
await mkdir(dist, { recursive: true });
await build({
  absWorkingDir: root,
  entryPoints: [
    { in: "src/main.ts", out: "app" },
    { in: "styles/app.css", out: "app" },
  ],
  outdir: dist,
  bundle: true,
  format: "esm",
  // WebView2 is an evergreen Chromium; light-dark() needs 123 or later.
  target: ["chrome123"],
  minify: true,
  legalComments: "none",
  logLevel: "warning",
});
await copyFile(join(root, "index.html"), join(dist, "index.html"));
