/*
 * Divides fixed-point numbers and computes sine, cosine and arctangent in degrees with integer
 * operations alone, so rounding does not depend on a floating-point unit. Sine and cosine reduce
 * the angle to one turn, fold it into the first quadrant, interpolate in a quarter-degree table
 * and put the sign back while rounding to the requested bits. Arctangent brings its argument into
 * [0, 1], evaluates a polynomial with 25 fraction bits and undoes the reduction; the two-argument
 * form divides first and then corrects the quadrant. The functions share only constant tables, so
 * calls need no order.
 */
#include "core/FixedMath.h"

namespace tvx {
namespace {

// floor(sin(i / 4 degrees) x 2^31) for i = 0..361; sin 30 and sin 90 are exact.
constexpr uint32_t kSineTable[362] = {
    0u, 9370135u, 18740092u, 28109692u, 37478757u, 46847108u,
    56214568u, 65580957u, 74946098u, 84309812u, 93671921u, 103032246u,
    112390610u, 121746834u, 131100740u, 140452150u, 149800886u, 159146770u,
    168489625u, 177829271u, 187165532u, 196498229u, 205827186u, 215152224u,
    224473165u, 233789833u, 243102050u, 252409639u, 261712422u, 271010222u,
    280302863u, 289590167u, 298871958u, 308148059u, 317418293u, 326682484u,
    335940455u, 345192031u, 354437034u, 363675290u, 372906622u, 382130854u,
    391347811u, 400557317u, 409759197u, 418953276u, 428139379u, 437317330u,
    446486956u, 455648081u, 464800531u, 473944132u, 483078710u, 492204091u,
    501320101u, 510426567u, 519523314u, 528610171u, 537686964u, 546753520u,
    555809667u, 564855231u, 573890042u, 582913927u, 591926714u, 600928231u,
    609918308u, 618896773u, 627863455u, 636818183u, 645760787u, 654691097u,
    663608942u, 672514153u, 681406561u, 690285995u, 699152288u, 708005269u,
    716844771u, 725670626u, 734482665u, 743280720u, 752064624u, 760834210u,
    769589311u, 778329760u, 787055391u, 795766037u, 804461533u, 813141714u,
    821806413u, 830455466u, 839088709u, 847705976u, 856307105u, 864891930u,
    873460290u, 882012019u, 890546957u, 899064940u, 907565806u, 916049393u,
    924515540u, 932964086u, 941394869u, 949807729u, 958202507u, 966579042u,
    974937174u, 983276745u, 991597596u, 999899568u, 1008182504u, 1016446245u,
    1024690635u, 1032915516u, 1041120731u, 1049306126u, 1057471543u, 1065616827u,
    1073741824u, 1081846377u, 1089930335u, 1097993541u, 1106035843u, 1114057088u,
    1122057123u, 1130035796u, 1137992954u, 1145928447u, 1153842123u, 1161733831u,
    1169603421u, 1177450744u, 1185275650u, 1193077990u, 1200857616u, 1208614379u,
    1216348131u, 1224058727u, 1231746017u, 1239409858u, 1247050101u, 1254666603u,
    1262259217u, 1269827800u, 1277372208u, 1284892295u, 1292387921u, 1299858941u,
    1307305214u, 1314726597u, 1322122950u, 1329494132u, 1336840002u, 1344160421u,
    1351455249u, 1358724347u, 1365967576u, 1373184800u, 1380375880u, 1387540680u,
    1394679064u, 1401790894u, 1408876036u, 1415934356u, 1422965718u, 1429969989u,
    1436947035u, 1443896724u, 1450818923u, 1457713501u, 1464580326u, 1471419267u,
    1478230195u, 1485012979u, 1491767491u, 1498493602u, 1505191183u, 1511860108u,
    1518500249u, 1525111481u, 1531693676u, 1538246710u, 1544770458u, 1551264796u,
    1557729600u, 1564164747u, 1570570115u, 1576945581u, 1583291024u, 1589606324u,
    1595891360u, 1602146013u, 1608370163u, 1614563692u, 1620726482u, 1626858416u,
    1632959376u, 1639029248u, 1645067915u, 1651075262u, 1657051175u, 1662995540u,
    1668908244u, 1674789174u, 1680638219u, 1686455267u, 1692240207u, 1697992930u,
    1703713325u, 1709401284u, 1715056698u, 1720679460u, 1726269463u, 1731826600u,
    1737350766u, 1742841855u, 1748299763u, 1753724385u, 1759115620u, 1764473363u,
    1769797513u, 1775087969u, 1780344630u, 1785567396u, 1790756167u, 1795910844u,
    1801031330u, 1806117527u, 1811169338u, 1816186667u, 1821169419u, 1826117498u,
    1831030810u, 1835909262u, 1840752761u, 1845561215u, 1850334532u, 1855072621u,
    1859775393u, 1864442757u, 1869074624u, 1873670908u, 1878231519u, 1882756371u,
    1887245379u, 1891698455u, 1896115517u, 1900496480u, 1904841259u, 1909149774u,
    1913421940u, 1917657678u, 1921856907u, 1926019546u, 1930145517u, 1934234740u,
    1938287139u, 1942302635u, 1946281152u, 1950222615u, 1954126949u, 1957994079u,
    1961823931u, 1965616434u, 1969371513u, 1973089099u, 1976769120u, 1980411506u,
    1984016188u, 1987583097u, 1991112166u, 1994603326u, 1998056513u, 2001471659u,
    2004848699u, 2008187571u, 2011488209u, 2014750552u, 2017974537u, 2021160102u,
    2024307188u, 2027415733u, 2030485679u, 2033516968u, 2036509542u, 2039463344u,
    2042378317u, 2045254406u, 2048091556u, 2050889714u, 2053648825u, 2056368839u,
    2059049702u, 2061691363u, 2064293773u, 2066856882u, 2069380640u, 2071865001u,
    2074309917u, 2076715340u, 2079081226u, 2081407529u, 2083694205u, 2085941211u,
    2088148503u, 2090316040u, 2092443781u, 2094531684u, 2096579710u, 2098587821u,
    2100555977u, 2102484142u, 2104372279u, 2106220351u, 2108028324u, 2109796164u,
    2111523835u, 2113211307u, 2114858546u, 2116465521u, 2118032201u, 2119558557u,
    2121044560u, 2122490182u, 2123895394u, 2125260170u, 2126584484u, 2127868311u,
    2129111627u, 2130314408u, 2131476630u, 2132598272u, 2133679313u, 2134719731u,
    2135719507u, 2136678623u, 2137597059u, 2138474798u, 2139311824u, 2140108120u,
    2140863672u, 2141578465u, 2142252485u, 2142885720u, 2143478158u, 2144029786u,
    2144540596u, 2145010576u, 2145439719u, 2145828015u, 2146175458u, 2146482041u,
    2146747758u, 2146972605u, 2147156575u, 2147299667u, 2147401878u, 2147463205u,
    2147483648u, 2147463205u,
};

// Magnitude of a 32-bit value; -2^31 counts as 2^31 - 1 so that it stays positive.
uint32_t Magnitude(int32_t v) {
  // Negating INT32_MIN would overflow a signed int, so it is handled before the negation below.
  if (v == INT32_MIN) return 0x7fffffff;
  return static_cast<uint32_t>(v < 0 ? -v : v);
}

// `degrees` with `bits` fraction bits, derived from the 20-bit constant and rounded.
int64_t DegreesIn(int64_t degrees, int bits) {
  // Whole degrees have no fraction to lose, so the rounding leaves the value exact: 90 with 16
  // bits is (94371840 + 8) >> 4 = 5898240, which is 90 x 65536.
  int64_t d20 = degrees << 20;
  if (bits >= 20) return d20 << (bits - 20);
  int shift = 20 - bits;
  return (d20 + (int64_t{1} << (shift - 1))) >> shift;
}

// The % operator keeps the sign of the dividend, so a negative angle needs one more turn: -30
// degrees stays -30 and becomes 330. The result is at least 0 and less than a full turn.
int64_t ReduceAngle(int64_t angle, int bits) {
  int64_t full = DegreesIn(360, bits);
  angle %= full;
  if (angle < 0) angle += full;
  return angle;
}

// Sine of an angle in [0, 90] degrees, from the quarter-degree table, as 1.31.
int64_t TableSine(int64_t angle, int bits) {
  // A quarter degree takes two fraction bits, so the bits above `shift` are the table index and
  // the bits below it the position between two entries. With two bits or fewer each angle falls on
  // an entry: 30 degrees with 0 bits reads entry 120, which is 2^30, or 0.5.
  int shift = bits - 2;
  if (shift <= 0) return kSineTable[angle << -shift];
  int64_t index = angle >> shift;
  int64_t rest = angle & ((int64_t{1} << shift) - 1);
  int64_t e0 = kSineTable[index];
  // At exactly 90 degrees the index is 360 and entry 361 is still read, though `rest` is 0. That
  // is why the table runs one step past the quadrant.
  int64_t p = (static_cast<int64_t>(kSineTable[index + 1]) - e0) * rest;
  return e0 + (p >> shift) + ((p >> (shift - 1)) & 1);
}

// Rounding happens on the magnitude and the sign comes last, so opposite angles give exactly
// opposite results. For 16 bits, 2^30 becomes (2^30 + 2^14) >> 15 = 32768.
int32_t ToResultBits(int64_t value31, bool negative, int resultBits) {
  int64_t v = value31;
  if (resultBits < 31) v = (value31 + (int64_t{1} << (30 - resultBits))) >> (31 - resultBits);
  return static_cast<int32_t>(negative ? -v : v);
}

// Interpolation polynomial of atan on [0, 1]: x and result have 25 fraction bits,
// the result in degrees.
constexpr int64_t kAtanNodes[10] = {30198988, 23488102, 16777216, 10066329, 3355443,
                                    335544,   33554,    16777,    3355,     0};
// Entry k is added right after the multiplication by x minus node k, so both tables must keep the
// same order. The final pair is 0 and 0, which makes the result for x = 0 exactly 0.
constexpr int64_t kAtanCoefficients[10] = {-51671014,  172290461, -174281885, -104783335,
                                           381432251,  4459892,   -640841711, -384492,
                                           1922527331, 0};

// Evaluates the Newton form from the inside out, starting with the leading coefficient. Each
// product has 50 fraction bits; the shift by 25 restores the scale and adding bit 24 rounds to
// nearest. The 64-bit type is needed because the products far exceed 32 bits.
int64_t AtanPolynomial(int64_t x) {
  int64_t d = -30088283;
  for (int k = 0; k < 10; ++k) {
    int64_t p = d * (x - kAtanNodes[k]);
    d = (p >> 25) + ((p >> 24) & 1) + kAtanCoefficients[k];
  }
  return d;
}

// Adds half a unit before dropping bits: 45 degrees is 1509949440 here, and for 16 bits
// (1509949440 + 256) >> 9 = 2949120, or 45 x 65536.
int64_t FromBits25(int64_t v, int resultBits) {
  if (resultBits >= 25) return v << (resultBits - 25);
  int shift = 25 - resultBits;
  return (v + (int64_t{1} << (shift - 1))) >> shift;
}

}  // namespace

int32_t FixedDivBits(int32_t a, int32_t b, int bits) {
  // The sign is taken from the operands before their magnitudes replace them. A zero divisor
  // counts as positive, so 0 / 0 saturates to INT32_MAX.
  bool negative = (a < 0) != (b < 0);
  uint64_t divisor = Magnitude(b);
  if (divisor == 0) return negative ? INT32_MIN : INT32_MAX;
  // A magnitude below 2^31 shifted by at most 30 stays below 2^61, so the 64-bit numerator cannot
  // overflow.
  uint64_t n = static_cast<uint64_t>(Magnitude(a)) << bits;
  uint64_t q = n / divisor;
  // Rounds up when the remainder is at least half the divisor. 2.0 / 3.0 in 16.16 gives 43690 with
  // remainder 131072 of 196608, so the result is 43691. Because magnitudes are divided, negative
  // halves move away from zero.
  if (2 * (n % divisor) >= divisor) ++q;
  if (q > 0x7fffffff) return negative ? INT32_MIN : INT32_MAX;
  int32_t r = static_cast<int32_t>(q);
  return negative ? -r : r;
}

int32_t FixedDiv(int32_t a, int32_t b) { return FixedDivBits(a, b, 16); }

int32_t FixedSin(int32_t angle, int angleBits, int resultBits) {
  int64_t a = ReduceAngle(angle, angleBits);
  int64_t half = DegreesIn(180, angleBits);
  int64_t quarter = DegreesIn(90, angleBits);
  bool negative = false;
  // The second half turn mirrors the first with the opposite sign: 210 degrees becomes 30 and
  // negative, giving -0.5.
  if (a >= half) {
    a -= half;
    negative = true;
  }
  // TableSine accepts at most 90 degrees, so the falling quarter is reflected: 150 degrees reads
  // the same value as 30.
  if (a > quarter) a = half - a;
  return ToResultBits(TableSine(a, angleBits), negative, resultBits);
}

int32_t FixedCos(int32_t angle, int angleBits, int resultBits) {
  int64_t a = ReduceAngle(angle, angleBits);
  int64_t half = DegreesIn(180, angleBits);
  int64_t quarter = DegreesIn(90, angleBits);
  // Cosine is the sine of the complement here, so 60 degrees looks up 30.
  if (a < quarter) return ToResultBits(TableSine(quarter - a, angleBits), false, resultBits);
  if (a < 3 * quarter) {
    // Between 90 and 270 degrees the cosine is minus the sine of the angle less 90. For 240
    // degrees b is 150, reflected to 30, and the result is -0.5.
    int64_t b = a - quarter;
    if (b > quarter) b = half - b;
    return ToResultBits(TableSine(b, angleBits), true, resultBits);
  }
  return ToResultBits(TableSine(a - 3 * quarter, angleBits), false, resultBits);
}

int32_t FixedAtan(int32_t value, int valueBits, int resultBits) {
  int32_t one = static_cast<int32_t>(int64_t{1} << valueBits);
  int32_t magnitude = static_cast<int32_t>(Magnitude(value));
  // The polynomial covers only [0, 1], so larger values use atan(v) = 90 - atan(1 / v). For 2.0 in
  // 16.16 the reciprocal is 32768, and the shift to 25 bits makes it 16777216, or 0.5. The divisor
  // exceeds `one` here, so it is not zero.
  bool inverted = magnitude > one;
  int64_t x = inverted ? FixedDivBits(one, magnitude, valueBits) : magnitude;
  x = valueBits <= 25 ? x << (25 - valueBits) : x >> (valueBits - 25);
  int64_t r = FromBits25(AtanPolynomial(x), resultBits);
  if (inverted) r = DegreesIn(90, resultBits) - r;
  return static_cast<int32_t>(value < 0 ? -r : r);
}

int32_t FixedAtan2(int32_t y, int32_t x, int valueBits, int resultBits) {
  if (x == 0) {
    int32_t right = static_cast<int32_t>(DegreesIn(90, resultBits));
    return y < 0 ? -right : right;
  }
  int64_t a = FixedAtan(FixedDivBits(y, x, valueBits), valueBits, resultBits);
  // The quotient loses which operand was negative, so the left half-plane needs half a turn. For y
  // = 1, x = -1 the arctangent is -45 and becomes 135; for y = -1, x = -1 it is 45 and becomes
  // -135.
  if (x < 0) {
    int64_t half = DegreesIn(180, resultBits);
    a += y >= 0 ? half : -half;
  }
  return static_cast<int32_t>(a);
}

}  // namespace tvx
