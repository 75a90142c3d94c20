// The harness's clock: the page, the stub host and the scenes all see a fixed
// day, Monday 2 March 2026, from 09:30 local time on, moving at the real pace.
// What the page groups by day ("Today", "Tomorrow") and the meetings the
// scenes set an hour or two ahead then never cross midnight, whatever the
// hour, date or time zone the harness runs at. Imported first, so every other
// module reads the clock after it is set.

const RealDate = Date;
const offset = new RealDate(2026, 2, 2, 9, 30).getTime() - RealDate.now();

class HarnessDate extends RealDate {
  constructor(...args) {
    if (args.length === 0) super(RealDate.now() + offset);
    else super(...args);
  }

  static now() {
    return RealDate.now() + offset;
  }
}

globalThis.Date = HarnessDate;
