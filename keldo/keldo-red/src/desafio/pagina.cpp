// The challenge page and its language.
#include <string>

#include "base/espacios.hpp"
#include "base/json_script.hpp"
#include "base/utf8.hpp"
#include "keldo_red/desafio.hpp"
#include "lokia_localize/localize.hpp"

namespace keldo_red::desafio {
namespace {

std::string html(std::string_view t) {
  std::string s;
  s.reserve(t.size());
  for (char c : t) {
    switch (c) {
      case '&': s += "&amp;"; break;
      case '<': s += "&lt;"; break;
      case '>': s += "&gt;"; break;
      case '"': s += "&quot;"; break;
      default: s += c;
    }
  }
  return s;
}

// A JSON string literal fit for a script element (no "<" at all, base/json_script.hpp), with
// bytes that are not UTF-8 replaced, as the browser would read them anyway.
std::string literal_en_script(std::string_view t) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::string texto = base::utf8_reparado(t);
  std::string s = "\"";
  for (size_t i = 0; i < texto.size(); ++i) {
    const auto c = static_cast<unsigned char>(texto[i]);
    if (c == '"' || c == '\\') {
      s += '\\';
      s += static_cast<char>(c);
    } else if (c < 0x20) {
      s += "\\u00";
      s += kHex[c >> 4];
      s += kHex[c & 0xf];
    } else {
      s += static_cast<char>(c);
    }
  }
  return base::json_en_script(s + "\"");
}

constexpr std::string_view kEstilo =
    "body{font:16px/1.5 system-ui,sans-serif;max-width:34em;margin:15vh auto;padding:0 1em;color:#222;"
    "background:#fafafa}@media(prefers-color-scheme:dark){body{color:#ddd;background:#161616}}#e{opacity:.7}";

// The solver. SHA-256 of the challenge (64 bytes, one block) then the nonce's digits: the first
// block is compressed once (the midstate) and each candidate costs one compression of the
// second block. Its constants are the fractional parts of the first primes' square and cube
// roots, as SHA-256 defines them. Batches of 50000 candidates, each behind a zero-delay timer,
// keep the page responsive.
constexpr std::string_view kSolucionador = R"(
var K=[],I=[],W=new Int32Array(64),M=new Int32Array(8),O=new Int32Array(8),p=2,i=0,d,n=0;
function f(x){return (x-Math.floor(x))*4294967296|0}
for(;i<64;p++){for(d=2;d*d<=p&&p%d;d++);if(d*d>p){if(i<8)I[i]=f(Math.sqrt(p));K[i++]=f(Math.cbrt(p))}}
function c(h,o){var j,a,b,t,u,A=h[0],B=h[1],C=h[2],D=h[3],E=h[4],F=h[5],G=h[6],H=h[7];
for(j=16;j<64;j++){a=W[j-15];b=W[j-2];W[j]=W[j-16]+((a>>>7|a<<25)^(a>>>18|a<<14)^a>>>3)+W[j-7]+((b>>>17|b<<15)^(b>>>19|b<<13)^b>>>10)}
for(j=0;j<64;j++){t=H+((E>>>6|E<<26)^(E>>>11|E<<21)^(E>>>25|E<<7))+(E&F^~E&G)+K[j]+W[j]|0;
u=((A>>>2|A<<30)^(A>>>13|A<<19)^(A>>>22|A<<10))+(A&B^A&C^B&C)|0;H=G;G=F;F=E;E=D+t|0;D=C;C=B;B=A;A=t+u|0}
o[0]=h[0]+A;o[1]=h[1]+B;o[2]=h[2]+C;o[3]=h[3]+D;o[4]=h[4]+E;o[5]=h[5]+F;o[6]=h[6]+G;o[7]=h[7]+H}
for(i=0;i<16;i++)W[i]=R.charCodeAt(4*i)<<24|R.charCodeAt(4*i+1)<<16|R.charCodeAt(4*i+2)<<8|R.charCodeAt(4*i+3);
c(I,M);
function z(n){var s=String(n),L=s.length,j,r=0;W.fill(0,0,16);
for(j=0;j<L;j++)W[j>>2]|=s.charCodeAt(j)<<24-8*(j&3);
W[L>>2]|=128<<24-8*(L&3);W[15]=(64+L)*8;c(M,O);
for(j=0;j<8;j++){if(O[j]){r+=Math.clz32(O[j]);break}r+=32}return r}
function lote(){for(var fin=n+50000;n<fin;n++)if(z(n)>=B){document.getElementById("e").textContent=T;
location.replace(P+"?reto="+R+"&nonce="+n+"&back="+encodeURIComponent(V));return}
setTimeout(lote,0)}
setTimeout(lote,0);
})();)";

}  // namespace

std::string idioma(std::optional<std::string_view> accept_language) {
  std::string_view tag;
  if (accept_language && servir::legible(*accept_language)) {
    tag = accept_language->substr(0, accept_language->find(','));
    tag = base::recortar_espacios(tag.substr(0, tag.find(';')));
  }
  return lokia_localize::elegir(tag.empty() ? "en" : tag);
}

std::string pagina(std::string_view reto, uint8_t bits, std::string_view locale, std::string_view volver) {
  auto texto = [&](std::string_view id) { return html(lokia_localize::t_en(locale, id)); };
  const std::string titulo = texto("keldo-challenge-title");
  std::string s;
  s.reserve(4096);
  s += "<!doctype html><html lang=\"" + html(locale.substr(0, locale.find('-'))) + "\"><head>";
  s += "<meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">";
  s += "<meta name=\"robots\" content=\"noindex\"><title>" + titulo + "</title><style>";
  s += kEstilo;
  s += "</style></head><body><h1>" + titulo + "</h1><p>" + texto("keldo-challenge-body") + "</p><p id=\"e\">" +
       texto("keldo-challenge-working") + "</p><noscript><p>" + texto("keldo-challenge-noscript") +
       "</p></noscript><script>(function(){var R=" + literal_en_script(reto) + ",B=" + std::to_string(bits) +
       ",T=" + literal_en_script(lokia_localize::t_en(locale, "keldo-challenge-done")) + ",P=" +
       literal_en_script(kCanje) + ",V=" + literal_en_script(volver_seguro(volver)) + ";";
  s += kSolucionador;
  s += "</script></body></html>";
  return s;
}

}  // namespace keldo_red::desafio
