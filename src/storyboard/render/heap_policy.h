#pragma once
// How the renderers' large, short-lived buffers are allocated.

namespace share {

// Once per process: memory blocks of 128 KiB and more are always mapped on their own, and so go
// back to the system when freed. glibc otherwise raises that threshold to the largest block freed
// so far (up to 32 MiB), after which decoded pictures, canvases and PDF streams are carved from
// its heaps and stay resident once freed: measured 165 MB resident after 50 renders of a CJK
// storyboard, 48 MB with the threshold held.
void hold_mmap_threshold();

}  // namespace share
