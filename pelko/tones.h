// Speaker tones on a sound card: square waves through ALSA's "default" PCM,
// timed by an emulated BIOS tick clock (1193182 / 65536 = 18.2065 ticks a
// second, counted since local midnight). Where no audio device can be
// opened, the first tone of a run rings the terminal bell once instead.
#pragma once

namespace tones {

// Plays a square wave of 1193182 / divisor Hz from the end of the previous
// tone (or from now, when nothing is playing) until the emulated tick count
// has advanced by ticks: a tone with ticks == 1 lasts until the next tick.
// Never writes to standard output or standard error.
void tone(unsigned divisor, unsigned ticks);

// Waits until every queued sample has been played and closes the device.
// Registered with atexit by the first tone; calling it again does nothing.
void finish();

}  // namespace tones
