// Loads the page's modules into Node. They are browser ES modules with a
// plain .js extension and no package.json beside them, so they are copied into
// a temporary folder that declares them as modules.

import { cpSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

export const webRoot = fileURLToPath(new URL('../../web/', import.meta.url));

const copy = mkdtempSync(join(tmpdir(), 'tavix-page-'));
cpSync(join(webRoot, 'js'), join(copy, 'js'), { recursive: true });
writeFileSync(join(copy, 'package.json'), '{"type": "module"}\n');

export function pageModule(name) {
  return import(pathToFileURL(join(copy, 'js', name)).href);
}
