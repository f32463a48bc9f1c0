// Makes the benchmark data: an EList of a given size with realistic entries
// and one looked-up entry near its end, and a FIDONET.NA of a given number of
// lines that holds the looked-up tag near its end. The output depends only on
// the arguments.
//
//   qv_gen elist FILE BYTES TAG
//   qv_gen na FILE LINES TAG
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

// SplitMix64: the state steps by a fixed constant and each result is a scramble of it, so the seed
// alone fixes the whole sequence and zero is as good a seed as any. Adding, dropping or moving a
// draw shifts the ones after it and so changes the rest of the generated file.
struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1; n must not be zero. The remainder favours low values, but by far too little
  // to notice with the small ranges used here.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  template <typename T, std::size_t N>
  const T& pick(const T (&a)[N]) {
    return a[below(N)];
  }
};

// No word is longer than nine characters, so two joined by an underscore take at most 19 of the 23
// that make_tags allows. The table's length and order both decide which tags a seed gives.
const char* const kWords[] = {
    "ADA",      "AMIGA",    "ANIME",    "AREAFIX",  "ASTRO",    "ATARI",    "AUDIO",    "AVIATION", "BASIC",
    "BBS",      "BIKING",   "BIRDS",    "BOATS",    "BOOKS",    "CARS",     "CATS",     "CHESS",    "CLIPPER",
    "COBOL",    "COMICS",   "COOKING",  "CRAFTS",   "CYCLING",  "DBASE",    "DESQVIEW", "DIGITAL",  "DOGS",
    "DOS",      "DRAMA",    "ECHO",     "ECOLOGY",  "ELECTRIC", "EMS",      "ENGLISH",  "FAMILY",   "FANTASY",
    "FILES",    "FILMS",    "FISHING",  "FLIGHT",   "FN",       "FOOD",     "FORTH",    "FORTRAN",  "FRENCH",
    "FRONTEND", "GAMES",    "GARDEN",   "GERMAN",   "GOLF",     "GRAPHICS", "HAM",      "HARDWARE", "HEALTH",
    "HISTORY",  "HOBBY",    "HOME",     "HORSES",   "HUMOR",    "HYPER",    "IBM",      "INTERNET", "ITALIAN",
    "JAZZ",     "JOBS",     "KIDS",     "KNITTING", "LAW",      "LINUX",    "LOCAL",    "MAC",      "MAGIC",
    "MAIL",     "MATH",     "MEDICAL",  "MIDI",     "MODEM",    "MOVIES",   "MUSIC",    "NET",      "NEWS",
    "NODELIST", "NOVELL",   "OS2",      "PARENTS",  "PASCAL",   "PETS",     "PHOTO",    "PHYSICS",  "POETRY",
    "POINTS",   "POLITICS", "PROGRAM",  "PUZZLES",  "RADIO",    "RAIL",     "RECIPES",  "RELIGION", "ROCK",
    "RPG",      "RUNNING",  "SAILING",  "SCIENCE",  "SCIFI",    "SECURITY", "SHAREWARE","SKIING",   "SOCCER",
    "SOFTWARE", "SPACE",    "SPANISH",  "SPORTS",   "STAMPS",   "STOCKS",   "SYSOP",    "TALK",     "TAX",
    "TECH",     "TENNIS",   "THEATRE",  "TRAVEL",   "TREK",     "TV",       "UNIX",     "USERS",    "VIDEO",
    "VINTAGE",  "VIRUS",    "WEATHER",  "WINDOWS",  "WINE",     "WOMEN",    "WOOD",     "WRITERS",  "XENIX",
    "YOGA",     "ZMODEM",   "ZONE"};

const char* const kSuffix[] = {"",     "",    "",      "",     "_HELP", "_TALK", "_USERS", "_DEV",
                               "_CHAT", "_NET", "_INFO", "_ADS", "_L",    "_SIG",  "_FORUM", "_ECHO"};

const char* const kFirst[] = {"Ada",  "Tom", "Rui",  "Mia",  "Jon",  "Ines", "Karl", "Nora", "Ivo", "Sara",
                              "Lars", "Eva", "Piet", "Olga", "Ben",  "Ana",  "Max",  "Lena", "Dov", "Kim"};
const char* const kLast[] = {"Linde",  "Harker", "Santos", "Kovac", "Baird", "Varga", "Ostby",
                             "Quist",  "Reyes",  "Dunn",   "Berg",  "Moreau", "Novak", "Jensen",
                             "Fischer", "Costa", "Okafor", "Tanaka", "Weiss", "Holm"};
// The longest topic has 20 characters. With a 23-character tag and a blank that makes a title of
// 44, which still fits the 45 columns entry() leaves beside such a tag; longer topics could push
// the zone out of its column.
const char* const kTopics[] = {"users and developers", "news and discussion", "help and questions",
                               "tips and tricks",      "for beginners",       "for sysops only",
                               "buy and sell",         "programming",          "history and lore",
                               "clubs and meetings",   "reviews and ratings",  "files and updates"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kDistribution[] = {"Backbone, all zones", "Zone 1 only", "Zone 2 backbone",
                                     "Regional, ask the moderator", "Backbone, zones 1-3"};
const char* const kRules[] = {
    "Stay on topic, no advertising, real names only.",
    "No commercial messages; quote only what you answer.",
    "Real names only. No encrypted messages, no binaries.",
    "Be polite. Flames are answered by netmail, not in the echo.",
    "English only. Signatures of at most four lines.",
    "Moderator's decisions are discussed by netmail, not in the echo.",
    "Keep taglines short; no chain letters; no files posted as text.",
};

// Turns underscores into blanks and lowers every letter but the first of each word: HAM_RADIO_HELP
// becomes "Ham Radio Help", and OS2 becomes "Os2".
std::string lower_words(const std::string& tag) {
  std::string s;
  bool up = true;
  for (char c : tag) {
    if (c == '_') {
      s += ' ';
      up = true;
      continue;
    }
    s += up ? c : static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    up = false;
  }
  return s;
}

// Makes one draw per call, so the two calls in entry() can give the same tag different topics in
// its header and its description.
std::string title_of(Rng& r, const std::string& tag) { return lower_words(tag) + " " + r.pick(kTopics); }

// Unique, sorted tags, none of which starts with the looked-up one.
std::vector<std::string> make_tags(std::size_t n, std::uint64_t seed, std::string_view target) {
  Rng r{seed};
  // The set drops duplicates and sorts in byte order, so the loop below counts distinct tags, not
  // attempts.
  std::set<std::string> tags;
  std::size_t tries = 0;
  while (tags.size() < n) {
    std::string t = r.pick(kWords);
    // The more attempts fail, the larger the pool of names becomes. For n = 1000, a number is
    // added once 4,000 tries are passed, and three words are used once 50,000 are.
    const std::size_t parts = tries > 50 * n ? 3 : 1 + r.below(2);
    for (std::size_t i = 1; i < parts; ++i) t += std::string("_") + r.pick(kWords);
    t += r.pick(kSuffix);
    if (tags.size() > 20000 || tries > 4 * n) t += "_" + std::to_string(r.below(1000));
    ++tries;
    // With the blank after it, a tag of 23 characters fills the 24 bytes that floor_start.cpp
    // keeps of a line. Dropping the target and whatever begins with it leaves the entry inserted
    // later as the only match for a search by prefix. A dropped tag still counts as a try.
    if (t.size() > 23 || std::string_view(t).starts_with(target)) continue;
    tags.insert(t);
  }
  return {tags.begin(), tags.end()};
}

// Only widens: a string of w characters or more comes back whole, so the result can be longer than
// w.
std::string pad(std::string s, std::size_t w) {
  if (s.size() < w) s.append(w - s.size(), ' ');
  return s;
}

// One entry: the header line (76 characters or more), the entry lines and
// the closing line, then a blank line.
std::string entry(Rng& r, const std::string& tag) {
  std::string e;
  std::string head = tag.size() < 18 ? pad(tag, 18) : tag;
  // The title fills the space up to the eight characters of the zone: a short tag takes 18 columns
  // and the title 50, and 18 + 50 + 8 = 76. The min keeps the unsigned subtraction from wrapping
  // when a tag from the command line is longer than 68.
  head += pad(title_of(r, tag), 76 - 8 - std::min<std::size_t>(head.size(), 68));
  head += "Zone 1-4";
  e += pad(head, 76) + "\r\n";
  e += "    Moderator   : " + std::string(r.pick(kFirst)) + " " + r.pick(kLast) + ", " +
       std::to_string(1 + r.below(4)) + ":" + std::to_string(100 + r.below(800)) + "/" +
       std::to_string(1 + r.below(3000)) + "\r\n";
  e += "    Distribution: " + std::string(r.pick(kDistribution)) + "\r\n";
  e += "    Gateways    : " + std::string(r.below(4) == 0 ? "Internet newsgroup" : "none") + "\r\n";
  e += "    Volume      : " + std::to_string(1 + r.below(90)) + " messages a week\r\n";
  e += "    Description : " + title_of(r, tag) + ".\r\n";
  // Up to two more description lines here and one to five rules below make the entries differ in
  // length, so their offsets in the file are irregular.
  const std::size_t extra = r.below(3);
  for (std::size_t i = 0; i < extra; ++i)
    e += "                  " + std::string(r.pick(kTopics)) + ", " + r.pick(kTopics) + ".\r\n";
  const std::size_t rules = 1 + r.below(5);
  for (std::size_t i = 0; i < rules; ++i)
    e += std::string(i == 0 ? "    Rules       : " : "                  ") + std::to_string(i + 1) + ". " +
         r.pick(kRules) + "\r\n";
  // Days stop at 28 so that the date exists in every month; years run from 1990 to 1997.
  e += "    Last changed: " + std::to_string(1 + r.below(28)) + " " + r.pick(kMonths) + " " +
       std::to_string(1990 + r.below(8)) + "\r\n\r\n";
  return e;
}

int make_elist(const char* path, std::size_t bytes, const std::string& target) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return 1;
  // Seeded with the size, so a larger file is not a smaller one with entries added: the contents
  // differ from the first entry on.
  Rng r{bytes};
  std::string out =
      "EList - the echo list of the FidoNet backbone distribution\r\n"
      "Generated for benchmarks; every person and address here is invented.\r\n\r\n";
  // About 600 bytes an entry on average.
  const std::vector<std::string> tags = make_tags(bytes / 400 + 8, 7, target);
  // Dividing by less than the average entry size gives more tags than the size needs: 1,000,000
  // bytes ask for 2,508 tags but hold roughly 1,700 entries. The extra 8 leave enough for the tail
  // even when the size is tiny.
  std::size_t written = 0;
  std::size_t i = 0;
  const std::size_t tail = 3;  // entries after the looked-up one
  // The size is tested before an entry is added, and the target and the tail follow regardless, so
  // the file ends somewhat above the requested size. Stopping short of the last three tags keeps
  // the tail from repeating an entry.
  while (written + out.size() < bytes && i + tail < tags.size()) {
    out += entry(r, tags[i++]);
    // Writes out about 1 MiB at a time so that memory stays small for large files; the loop's size
    // test therefore has to add written to what is still in out.
    if (out.size() > (1 << 20)) {
      written += std::fwrite(out.data(), 1, out.size(), f);
      out.clear();
    }
  }
  // Goes in here whatever its place in the alphabet, so the lookup has to pass nearly the whole
  // file.
  out += entry(r, target);
  for (std::size_t k = 0; k < tail; ++k) out += entry(r, tags[tags.size() - tail + k]);
  written += std::fwrite(out.data(), 1, out.size(), f);
  std::fclose(f);
  std::printf("%s: %zu bytes, %zu entries\n", path, written, i + 1 + tail);
  return 0;
}

int make_na(const char* path, std::size_t lines, const std::string& target) {
  FILE* f = std::fopen(path, "wb");
  if (!f || lines < 1) return 1;
  Rng r{lines};
  std::vector<std::string> tags = make_tags(lines - 1, 11, target);
  tags.insert(tags.end() - static_cast<std::ptrdiff_t>(std::min<std::size_t>(3, tags.size())), target);
  std::string out;
  for (const std::string& t : tags) {
    // At least one blank follows the tag in either case, which is what ends it for a reader:
    // shorter tags are padded to 16 columns, longer ones get two blanks.
    out += (t.size() < 16 ? pad(t, 16) : t + "  ") + title_of(r, t) + "\r\n";
  }
  std::fwrite(out.data(), 1, out.size(), f);
  std::fclose(f);
  std::printf("%s: %zu lines\n", path, tags.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: qv_gen elist FILE BYTES TAG | qv_gen na FILE LINES TAG\n");
    return 2;
  }
  const std::string kind = argv[1];
  // Text that is not a number gives 0. An elist of size 0 still gets its heading, the target and
  // three more entries, while na refuses 0 lines with status 1.
  const std::size_t n = std::strtoull(argv[3], nullptr, 10);
  if (kind == "elist") return make_elist(argv[2], n, argv[4]);
  if (kind == "na") return make_na(argv[2], n, argv[4]);
  std::fprintf(stderr, "qv_gen: unknown kind %s\n", argv[1]);
  return 2;
}
