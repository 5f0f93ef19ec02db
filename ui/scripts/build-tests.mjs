// Bundles the TypeScript tests into dist-tests/ so that node's own test
// runner can run them. Packages stay external and load from node_modules.
import { build } from "esbuild";
import { readdir, rm } from "node:fs/promises";
import { fileURLToPath } from "node:url";
import { dirname, join } from "node:path";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const out = join(root, "dist-tests");
const groups = process.argv.slice(2).length ? process.argv.slice(2) : ["unit"];

await rm(out, { recursive: true, force: true });
for (const group of groups) {
  const dir = join(root, "tests", group);
  const files = (await readdir(dir)).filter((f) => f.endsWith(".test.ts"));
  await build({
    absWorkingDir: root,
    entryPoints: files.map((f) => join(dir, f)),
    outdir: join(out, group),
    outExtension: { ".js": ".mjs" },
    bundle: true,
    platform: "node",
    format: "esm",
    target: ["node18"],
    packages: "external",
    sourcemap: "inline",
    logLevel: "warning",
  });
}
