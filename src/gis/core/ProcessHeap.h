#pragma once

// The C library's heap set up for programs whose threads each build and free tens of megabytes
// (the layer names merged at once): the window and the batch tool.
namespace gis {

// Sets the heap up for such threads: called once at program start, before any thread starts;
// changes nothing where the C library offers no such settings.
void PrepareProcessHeap();

// Asks for the calling thread's heap to be backed by huge pages where the system offers them
// on request: a worker's layers touch tens of megabytes, 2 MiB a fault instead of 4 KiB, and
// the process's exit frees a few hundred large pages instead of a hundred thousand small ones.
// Called at the start of each worker thread; only advice (nothing changes where it is not
// taken), and nothing where the C library or the system offers no such heaps.
void PrepareThreadHeap();

}  // namespace gis
