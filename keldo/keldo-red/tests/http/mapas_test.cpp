#include "http/mapas.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>

#include "carpeta_temporal.hpp"

namespace {

using namespace keldo_red;

std::shared_ptr<const base::Descriptor> abrir(const std::filesystem::path& p) {
  return std::make_shared<const base::Descriptor>(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
}

cuerpo::TramoArchivo tramo(const std::shared_ptr<const base::Descriptor>& fd, uint64_t desde, uint64_t cuenta) {
  return {fd->get(), desde, cuenta, &fd};
}

// Mapped from the second body of one open file, sized to what is asked, grown when the file
// grows, never past the end that pays; let go once the open file is let go.
TEST(Mapas, AHeldFileIsMappedFromItsSecondBodyAndLetGoWithIt) {
  CarpetaTemporal tmp;
  const auto ruta = tmp.escribir("a.bin", std::string(100 << 10, 'a'));
  auto fd = abrir(ruta);
  ASSERT_TRUE(fd->valido());
  EXPECT_FALSE(mapas::de(tramo(fd, 0, 100 << 10), 100 << 10));
  auto m = mapas::de(tramo(fd, 0, 100 << 10), 100 << 10);
  ASSERT_TRUE(m);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m->datos()), m->largo()), std::string(100 << 10, 'a'));
  EXPECT_EQ(mapas::de(tramo(fd, 10, 20), 20), m);  // a range inside is the same mapping

  tmp.escribir("a.bin", std::string(150 << 10, 'b'));  // in place: the mapping shows it
  EXPECT_EQ(m->datos()[0], 'b');
  const auto mayor = mapas::de(tramo(fd, 0, 150 << 10), 150 << 10);
  ASSERT_TRUE(mayor);
  EXPECT_EQ(mayor->largo(), 150u << 10);
  EXPECT_EQ(mayor->datos()[(150 << 10) - 1], 'b');
  EXPECT_FALSE(mapas::de(tramo(fd, mapas::kFinMaximo - 10, 20), 20));

  EXPECT_EQ(mapas::uso().mapas, 1u);
  fd.reset();
  auto otro = abrir(tmp.escribir("b.bin", "b"));
  EXPECT_FALSE(mapas::de(tramo(otro, 0, 1), 1));
  EXPECT_EQ(mapas::uso().archivos, 1u);
  EXPECT_EQ(mapas::uso().mapas, 0u);
}

// A file opened for one body alone is never mapped, and the thread remembers a bounded number.
TEST(Mapas, FilesSeenOnceAreNotMappedAndTheTableIsBounded) {
  CarpetaTemporal tmp;
  std::vector<std::shared_ptr<const base::Descriptor>> abiertos;
  for (size_t i = 0; i < mapas::kMapasPorHilo + 5; ++i) {
    abiertos.push_back(abrir(tmp.escribir("f" + std::to_string(i), std::string(20 << 10, 'x'))));
    EXPECT_FALSE(mapas::de(tramo(abiertos.back(), 0, 20 << 10), 20 << 10));
  }
  EXPECT_EQ(mapas::uso().archivos, mapas::kMapasPorHilo);
  EXPECT_EQ(mapas::uso().mapas, 0u);
}

}  // namespace
