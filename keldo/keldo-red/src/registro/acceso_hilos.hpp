// The count of log and compression threads still at work, for `esperar_hilos`.
#pragma once

namespace keldo_red::acceso {

// Taken before a thread starts (so no wait can miss it) and given back by its last act.
void hilo_empieza();
void hilo_termina();

}  // namespace keldo_red::acceso
