// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { CaptureFormatError, parseCapture } from './parseCapture';

type Answer = Record<string, unknown> & { events: Record<string, unknown>[]; analog: Record<string, unknown> & { samples: Record<string, unknown>[] } };

// An "open_capture" answer in its stored key order, with one input and one connection event.
function answer(): Answer {
  return {
    analog: {
      diagnostics: { polls: 10 },
      samples: [
        { control: 'W', sequence: 0, timestampUs: 500, value: 0.25 },
        { control: 'A', sequence: 1, timestampUs: 900, value: 1 },
      ],
      unit: 'NORMALIZED',
    },
    diagnostics: { readErrors: 0 },
    durationUs: 5000,
    events: [
      { control: 'W', deviceId: 2, kind: 'input', pressed: true, sequence: 0, source: 'windows_raw_input', timestampUs: 1000 },
      { control: null, deviceId: 2, kind: 'disconnected', pressed: null, sequence: 1, source: 'windows_raw_input', timestampUs: 2000 },
    ],
    game: 'valorant',
    summary: { durationUs: 5000 },
    transitionIntervals: null,
  };
}

// A change made in place to the answer, which is then read.
const edit = (change: (a: Answer) => unknown) => (a: Answer) => {
  change(a);
  return a;
};

const readFails = (detail: string) => `This timeline cannot be read: ${detail}.`;

describe('parseCapture names the first fault', () => {
  it.each<[string, (a: Answer) => unknown]>([
    ['Capture is missing', () => null],
    ['Capture is missing', () => [answer()]],
    ['Events is not a list', (a) => ({ ...a, events: {} })],
    ['Event 1 is missing', edit((a) => (a.events[1] = [] as never))],
    ['Event 0 kind is unknown', edit((a) => (a.events[0]!.kind = 'Input'))],
    ['Event 0 control is unknown', edit((a) => (a.events[0]!.control = 'Mouse2'))],
    ['Event 0 timestamp is not a number', edit((a) => (a.events[0]!.timestampUs = '1000'))],
    ['Event 0 timestamp is not a count', edit((a) => (a.events[0]!.timestampUs = 1.5))],
    ['Event 0 sequence is not a count', edit((a) => (a.events[0]!.sequence = -1))],
    ['Event 1 device is not a number', edit((a) => (a.events[1]!.deviceId = Number.POSITIVE_INFINITY))],
    ['Event 0 has no control', edit((a) => (a.events[0]!.control = null))],
    ['Event 0 has no direction', edit((a) => (a.events[0]!.pressed = null))],
    ['Event 0 has no direction', edit((a) => delete a.events[0]!.pressed)],
    ['Event 0 direction is not a flag', edit((a) => (a.events[0]!.pressed = 1))],
    ['Event 1 direction is not a flag', edit((a) => (a.events[1]!.pressed = 'no'))],
    // Every event is checked before the duration.
    ['Event 1 kind is unknown', edit((a) => ((a.events[1]!.kind = 'gone'), (a.durationUs = -5)))],
    ['Capture duration is not a number', edit((a) => delete a.durationUs)],
    ['Capture duration is not a count', edit((a) => (a.durationUs = 2.5))],
    ['Game is unknown', edit((a) => (a.game = 'CS2'))],
    ['Diagnostics is missing', edit((a) => (a.diagnostics = null))],
    ['Diagnostics is missing', edit((a) => (a.diagnostics = []))],
    ['Depth track is missing', edit((a) => (a.analog = 'NORMALIZED' as never))],
    ['Depth track uses an unrecognised unit', edit((a) => (a.analog.unit = 'MM'))],
    ['Depth samples is not a list', edit((a) => (a.analog.samples = null as never))],
    ['Depth sample 1 is missing', edit((a) => (a.analog.samples[1] = 4 as never))],
    ['Depth sample 0 value is not a number', edit((a) => (a.analog.samples[0]!.value = null))],
    ['Depth sample 0 timestamp is not a count', edit((a) => (a.analog.samples[0]!.timestampUs = -2))],
    ['Depth sample 1 sequence is not a number', edit((a) => delete a.analog.samples[1]!.sequence)],
    ['Depth sample 1 control is unknown', edit((a) => (a.analog.samples[1]!.control = 'Mouse1'))],
    ['Depth sample 0 is outside the measured range', edit((a) => (a.analog.samples[0]!.value = 1.2))],
    ['Depth sample 1 is outside the measured range', edit((a) => (a.analog.samples[1]!.value = -0.01))],
    // A sample's range is checked after its control, and before the next sample.
    ['Depth sample 0 control is unknown', edit((a) => ((a.analog.samples[0]!.value = 3), (a.analog.samples[0]!.control = 'Q')))],
    ['Depth diagnostics is missing', edit((a) => delete a.analog.diagnostics)],
  ])('%s', (detail, spoil) => {
    const given = spoil(answer());
    expect(() => parseCapture(given)).toThrow(new CaptureFormatError(detail));
    expect(() => parseCapture(given)).toThrow(readFails(detail));
  });
});

describe('parseCapture reads a sound answer', () => {
  it('rebuilds events and samples with their own keys and source', () => {
    const a = answer();
    a.events[0]!.source = 'elsewhere';
    a.events[0]!.extra = true;
    a.analog.samples[0]!.extra = true;
    a.unexpected = 1;
    expect(parseCapture(a)).toEqual({
      game: 'valorant',
      durationUs: 5000,
      events: [
        { timestampUs: 1000, sequence: 0, deviceId: 2, kind: 'input', control: 'W', pressed: true, source: 'windows_raw_input' },
        { timestampUs: 2000, sequence: 1, deviceId: 2, kind: 'disconnected', control: null, pressed: null, source: 'windows_raw_input' },
      ],
      diagnostics: { readErrors: 0 },
      transitionIntervals: null,
      analog: {
        unit: 'NORMALIZED',
        samples: [
          { timestampUs: 500, sequence: 0, control: 'W', value: 0.25 },
          { timestampUs: 900, sequence: 1, control: 'A', value: 1 },
        ],
        diagnostics: { polls: 10 },
      },
      summary: { durationUs: 5000 },
    });
  });

  it('holds no analog part when it is null or absent, and no summary when absent', () => {
    const a = answer();
    a.analog = null as never;
    delete a.summary;
    delete a.transitionIntervals;
    const parsed = parseCapture(a);
    expect(parsed.analog).toBeNull();
    expect(parsed.summary).toBeNull();
    expect(parsed.transitionIntervals).toBeNull();
  });

  it('keeps a connection event that carries a direction, and an event without a control key', () => {
    const a = answer();
    a.events[1]!.pressed = false;
    delete a.events[1]!.control;
    expect(parseCapture(a).events[1]).toMatchObject({ kind: 'disconnected', control: null, pressed: false });
  });

  it('takes a sound item as it is, and rebuilds one whose keys are not all its own', () => {
    const a = answer();
    const parsed = parseCapture(a);
    expect(parsed.events[0]).toBe(a.events[0]);
    expect(parsed.analog!.samples[0]).toBe(a.analog.samples[0]);

    // An item missing a key that an enumerable key on every object's prototype stands in for.
    const b = answer();
    delete b.events[0]!.source;
    delete b.analog.samples[0]!.sequence;
    const shared = Object.prototype as Record<string, unknown>;
    shared.source = 'windows_raw_input';
    shared.sequence = 0;
    try {
      const rebuilt = parseCapture(b);
      expect(Object.hasOwn(rebuilt.events[0]!, 'source')).toBe(true);
      expect(Object.hasOwn(rebuilt.analog!.samples[0]!, 'sequence')).toBe(true);
    } finally {
      delete shared.source;
      delete shared.sequence;
    }

    // An item on a prototype of its own that holds one of its keys.
    const c = answer();
    const { pressed, ...rest } = c.events[0]!;
    c.events[0] = Object.assign(Object.create({ pressed }), rest, { extra: 1 });
    expect(Object.keys(parseCapture(c).events[0]!).sort()).toEqual(['control', 'deviceId', 'kind', 'pressed', 'sequence', 'source', 'timestampUs']);
  });

  it('reads an interrupted capture with empty diagnostics and no events', () => {
    expect(parseCapture({ analog: null, diagnostics: {}, durationUs: 0, events: [], game: 'unknown', summary: null, transitionIntervals: null }).durationUs).toBe(0);
  });
});
