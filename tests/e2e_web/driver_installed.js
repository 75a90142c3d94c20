// Reaches the dashboard of an installed program and waits there while the
// test looks at it.

import { acceptAgreement, checkpoint, run, todoTexts, until } from './drive.js';

run('installed', async () => {
  await acceptAgreement();
  await until(() => todoTexts().includes('Try the installed build'), 'the to-do of the data folder');
  await checkpoint('installed');
});
