// Builds the document the program embeds: index.html, app.js and app.css,
// nothing else, into dist/ or into the folder given with --outdir (the
// CMake build passes one inside its own build tree, so builds of several
// presets never share an output folder). A file is only rewritten when its
// bytes change, so whatever embeds it is not rebuilt for nothing.
import { build } from "esbuild";
import { mkdir, readFile, writeFile } from "node:fs/promises";
import { fileURLToPath } from "node:url";
import { basename, dirname, join, resolve } from "node:path";
import { parseArgs } from "node:util";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const { values } = parseArgs({ options: { outdir: { type: "string" } } });
const outdir = values.outdir ? resolve(values.outdir) : join(root, "dist");

const result = await build({
  absWorkingDir: root,
  entryPoints: [
    { in: "src/main.ts", out: "app" },
    { in: "styles/app.css", out: "app" },
  ],
  outdir,
  write: false,
  bundle: true,
  format: "esm",
  // WebView2 is an evergreen Chromium; light-dark() needs 123 or later.
  target: ["chrome123"],
  minify: true,
  legalComments: "none",
  logLevel: "warning",
});

async function writeIfChanged(path, bytes) {
  const old = await readFile(path).catch(() => null);
  if (old && Buffer.compare(old, Buffer.from(bytes)) === 0) return;
  await writeFile(path, bytes);
}

await mkdir(outdir, { recursive: true });
for (const file of result.outputFiles) {
  if (dirname(file.path) !== outdir) throw new Error(`unexpected build output ${file.path}`);
  await writeIfChanged(join(outdir, basename(file.path)), file.contents);
}
await writeIfChanged(join(outdir, "index.html"), await readFile(join(root, "index.html")));
