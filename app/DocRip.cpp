#include "Doc.h"

// Filled in with the track ripper.
TrackRipResult Doc::RipTrack(int, RipProgress&) { return {}; }
