// The window kit's tone call, played by the tones layer.
#include "window.h"

#include "sink.h"
#include "tones.h"

namespace kit {

void sound_(unsigned divisor, unsigned ticks) {
  if (!quiet_mode()) tones::tone(divisor, ticks);
}

}  // namespace kit
