// Debian's headless Chromium through the playwright-core that ejecutar.sh installed. A test
// script imports `lanzar` and gets a browser, or the process ends with status 79.
import { createRequire } from 'node:module';
import path from 'node:path';

const requerir = createRequire(path.join(path.resolve(process.env.NAVEGADOR_NPM), 'node_modules', 'x.js'));
export const { chromium } = requerir('playwright-core');

export async function lanzar() {
  try {
    return await chromium.launch({
      executablePath: '/usr/bin/chromium',
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
             '--disable-component-update', '--disable-sync'],
    });
  } catch (e) {
    console.log('Chromium did not start: ' + String(e.message).split('\n')[0]);
    process.exit(79);
  }
}
