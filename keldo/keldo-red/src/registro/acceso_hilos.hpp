// The count of log and compression threads still at work, for `esperar_hilos`.
#pragma once

namespace keldo_red::acceso {

// Taken before a thread starts (so no wait can miss it) and given back by its last act.
void hilo_empieza();
void hilo_termina();

// Makes the calling thread batch work: it keeps its fair share of the processors (so a log
// keeps up with its traffic) but never preempts the thread running where it wakes, so an
// event loop is not stalled each time the log thread wakes beside it.
void como_lote();

}  // namespace keldo_red::acceso
