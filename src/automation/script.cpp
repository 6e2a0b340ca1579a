/*
 * Runs a Lua script against the terminal engine and exposes the engine's operations as the global
 * table q. A Host is reached through the Lua state's extra space, and it holds the engine, the
 * pending error text and the unwind state. Each q function runs through a trampoline and returns
 * either a result count or a negative code, and the trampoline raises the Lua error only after the
 * function's C++ locals are destroyed. Stopping (ESC or os.exit) is done by an instruction-count
 * hook. The hook raises a marker error again at each instruction, so a script's pcall cannot
 * swallow it. runScript sets up q, print, os.exit and arg, runs the file and maps the result to an
 * exit code.
 */
#include "automation/script.h"

#include <lua.hpp>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "automation/engine.h"
#include "platform/text_format.h"

namespace quillon {

namespace {

// The error object that unwinds a script for os.exit and for the stop request. A pcall
// in the script may catch it once; the hook raises it again at the next instruction,
// until nothing of the script is left to run.
char unwindMark;

// Instructions between two looks at the stop request outside the waits, so that a loop
// that never waits can still be ended.
constexpr int kStopLookInstructions = 10000;

// Created before the Lua state in runScript and destroyed after it; the engine gets the same stop
// check as the script's hook.
struct Host {
  Host(Services& s, hardcopy::ModuleTable& table, const ScriptIo& io) : engine(s, table), io(io) {
    engine.stopRequested = io.stopRequested;
  }
  Engine engine;
  const ScriptIo& io;
  std::string error;  // the reason of a failed call, raised once its frame is gone
  bool unwinding = false;
  bool stopped = false;
  int exitCode = 0;
};

// runScript copies a Host pointer into the extra space before any q function can run.
Host& hostOf(lua_State* L) { return **static_cast<Host**>(lua_getextraspace(L)); }

// Installed first with a count of kStopLookInstructions to poll the stop request. Once unwinding,
// it switches to a count of 1 and raises the marker on every instruction until the script has
// nothing left to run.
void unwindHook(lua_State* L, lua_Debug*) {
  Host& h = hostOf(L);
  if (!h.unwinding && h.io.stopRequested && h.io.stopRequested()) h.stopped = h.unwinding = true;
  if (!h.unwinding) return;
  lua_sethook(L, unwindHook, LUA_MASKCOUNT, 1);
  lua_pushlightuserdata(L, &unwindMark);
  lua_error(L);
}

// Hooks both the running thread and the main thread, so a coroutine whose error is caught at its
// resume point still keeps unwinding.
[[noreturn]] void unwind(lua_State* L) {
  hostOf(L).unwinding = true;
  // The main thread too: the unwinding may be caught where a coroutine was resumed.
  lua_sethook(L, unwindHook, LUA_MASKCOUNT, 1);
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_MAINTHREAD);
  lua_sethook(lua_tothread(L, -1), unwindHook, LUA_MASKCOUNT, 1);
  lua_pop(L, 1);
  lua_pushlightuserdata(L, &unwindMark);
  lua_error(L);
  std::abort();  // lua_error does not come back
}

// The functions of q do their C++ work and return their count of results, or one of
// these; the trampoline raises the error only once their frame (and every string and
// list in it) is gone, since a Lua error leaves a frame without its destructors.
constexpr int kRaise = -1;
// kRaise sends Host::error as a Lua error; kUnwind ends the whole script without an error result.
constexpr int kUnwind = -2;

// Returns 0 to continue, or a negative code that Q_CHECK hands back to the trampoline.
int settle(lua_State* L, const Outcome& o) {
  if (o.ok()) return 0;
  // A link wait that ESC cut short fails as a time-out would; it was the stop.
  const ScriptIo& io = hostOf(L).io;
  const bool stopAsked = o.status == Outcome::Status::Failed && io.stopRequested && io.stopRequested();
  if (o.status == Outcome::Status::Stopped || stopAsked) {
    hostOf(L).stopped = true;
    return kUnwind;
  }
  hostOf(L).error = o.reason;
  return kRaise;
}

int raise(lua_State* L, std::string why) {
  hostOf(L).error = std::move(why);
  return kRaise;
}

// Returns through a normal C++ return, so the q function's strings and vectors are destroyed
// before the trampoline raises.
#define Q_CHECK(outcome)                                      \
  do {                                                        \
    if (const int settled = settle(L, outcome); settled < 0) \
      return settled;                                         \
  } while (0)

// A reason such as "expect: no text to wait for" gets the calling line prepended by luaL_where,
// for example "test.lua:12: ...". The error is cleared so a later failure starts empty.
template <int (*f)(lua_State*)>
int trampoline(lua_State* L) {
  const int n = f(L);
  if (n >= 0) return n;
  if (n == kUnwind) unwind(L);
  Host& h = hostOf(L);
  luaL_where(L, 1);
  lua_pushlstring(L, h.error.data(), h.error.size());
  h.error.clear();
  lua_concat(L, 2);
  return lua_error(L);
}

// The string is built with its length, so bytes after an embedded zero are kept.
std::string checkBytes(lua_State* L, int index) {
  size_t n = 0;
  const char* p = luaL_checklstring(L, index, &n);
  return std::string(p, n);
}

// Negative times become 0 and very large ones INT32_MAX, so -5 waits 0 ms.
uint32_t checkMs(lua_State* L, int index, lua_Integer fallback) {
  const lua_Integer ms = luaL_optinteger(L, index, fallback);
  return static_cast<uint32_t>(std::clamp<lua_Integer>(ms, 0, INT32_MAX));
}

// The new field goes into the table just below the pushed value.
void setField(lua_State* L, const char* name, const std::string& value) {
  lua_pushlstring(L, value.data(), value.size());
  lua_setfield(L, -2, name);
}
void setField(lua_State* L, const char* name, lua_Integer value) {
  lua_pushinteger(L, value);
  lua_setfield(L, -2, name);
}
void setField(lua_State* L, const char* name, bool value) {
  lua_pushboolean(L, value);
  lua_setfield(L, -2, name);
}

int qType(lua_State* L) {
  Q_CHECK(hostOf(L).engine.type(checkBytes(L, 1)));
  return 0;
}

int qWrite(lua_State* L) {
  Q_CHECK(hostOf(L).engine.write(checkBytes(L, 1)));
  return 0;
}

// Without an argument the read waits 0 ms.
int qRead(lua_State* L) {
  const uint32_t ms = checkMs(L, 1, 0);
  std::string got;
  Q_CHECK(hostOf(L).engine.read(ms, got));
  lua_pushlstring(L, got.data(), got.size());
  return 1;
}

// Takes one string or a list of strings and waits up to 5000 ms by default. It returns the matched
// index and the text taken, or nil and "timeout" when the index is 0.
int qExpect(lua_State* L) {
  const uint32_t ms = checkMs(L, 2, 5000);
  // A wrong type gets Lua's standard argument error for argument 1.
  if (!lua_istable(L, 1)) luaL_checklstring(L, 1, nullptr);
  std::vector<std::string> texts;
  if (lua_istable(L, 1)) {
    const lua_Integer n = luaL_len(L, 1);
    for (lua_Integer i = 1; i <= n; ++i) {
      lua_geti(L, 1, i);
      size_t len = 0;
      // Only real strings are accepted, so a number in the list is rejected and not converted.
      const char* p = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &len) : nullptr;
      if (p) texts.emplace_back(p, len);
      lua_pop(L, 1);
      // The entry is popped before returning, so the stack is balanced when the trampoline raises.
      if (!p) return raise(L, formatText("expect: entry %d of the list is no string", static_cast<int>(i)));
    }
  } else {
    texts.push_back(checkBytes(L, 1));
  }
  if (texts.empty()) return raise(L, "expect: no text to wait for");
  for (const std::string& t : texts)
    if (t.empty()) return raise(L, "expect: an empty text would match at once");
  ExpectResult r;
  Q_CHECK(hostOf(L).engine.expect(texts, ms, r));
  if (r.index == 0) {
    lua_pushnil(L);
    lua_pushliteral(L, "timeout");
    return 2;
  }
  lua_pushinteger(L, static_cast<lua_Integer>(r.index));
  lua_pushlstring(L, r.taken.data(), r.taken.size());
  return 2;
}

int qProtocol(lua_State* L) {
  const char* mode = luaL_checkstring(L, 1);
  const lua_Integer size = luaL_optinteger(L, 2, 0);
  // The size is clamped to -1..INT32_MAX before the cast to int.
  Q_CHECK(hostOf(L).engine.protocol(mode, static_cast<int>(std::clamp<lua_Integer>(size, -1, INT32_MAX))));
  return 0;
}

int qIdentify(lua_State* L) {
  Identity id;
  Q_CHECK(hostOf(L).engine.identify(id));
  lua_createtable(L, 0, 5);
  setField(L, "text", id.text);
  // When the type is unknown, the table holds only text.
  if (id.typeKnown) {
    setField(L, "type", id.type);
    setField(L, "width", static_cast<lua_Integer>(id.width));
    setField(L, "height", static_cast<lua_Integer>(id.height));
    setField(L, "colours", static_cast<lua_Integer>(id.colours));
  }
  return 1;
}

int qSendFile(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  Q_CHECK(hostOf(L).engine.sendFile(path));
  return 0;
}

int qHardcopy(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  HardcopyResult r;
  Q_CHECK(hostOf(L).engine.hardcopy(path, r));
  lua_createtable(L, 0, 3);
  setField(L, "file", r.file);
  setField(L, "width", static_cast<lua_Integer>(r.width));
  setField(L, "height", static_cast<lua_Integer>(r.height));
  return 1;
}

// A whole number from a table, by name or else by place (0: by name only); fallback
// when it is absent. false when it is there but no whole number.
bool intField(lua_State* L, int table, const char* name, lua_Integer index, int fallback, int& out) {
  lua_getfield(L, table, name);
  if (lua_isnil(L, -1) && index > 0) {
    lua_pop(L, 1);
    lua_geti(L, table, index);
  }
  int isNumber = 0;
  const lua_Integer v = lua_tointegerx(L, -1, &isNumber);
  const bool absent = lua_isnil(L, -1);
  lua_pop(L, 1);
  out = absent ? fallback : static_cast<int>(std::clamp<lua_Integer>(v, INT_MIN, INT_MAX));
  return absent || isNumber;
}

int qCompare(lua_State* L) {
  const char* picture = luaL_checkstring(L, 1);
  const char* reference = luaL_checkstring(L, 2);
  if (!lua_isnoneornil(L, 3)) luaL_checktype(L, 3, LUA_TTABLE);
  CompareOptions options;
  if (!lua_isnoneornil(L, 3)) {
    lua_getfield(L, 3, "masks");
    // The masks value stays on the stack at this index through the loop and is popped after it.
    const int masks = lua_gettop(L);
    if (!lua_isnil(L, masks) && !lua_istable(L, masks)) return raise(L, "compare: masks is a list of {x, y, w, h}");
    // A raw length, so no __len metamethod is used.
    const lua_Integer n = lua_isnil(L, masks) ? 0 : static_cast<lua_Integer>(lua_rawlen(L, masks));
    for (lua_Integer i = 1; i <= n; ++i) {
      lua_geti(L, masks, i);
      const int m = lua_gettop(L);
      ScreenRect r;
      const bool good = lua_istable(L, m) && intField(L, m, "x", 1, 0, r.x) && intField(L, m, "y", 2, 0, r.y) &&
                        intField(L, m, "w", 3, 0, r.width) && intField(L, m, "h", 4, 0, r.height);
      lua_pop(L, 1);
      if (!good) return raise(L, formatText("compare: mask %d is no {x, y, w, h} of whole numbers", static_cast<int>(i)));
      options.masks.push_back(r);
    }
    lua_pop(L, 1);
    // Read as an int and then widened to long; a missing tolerance or max_diff keeps 0.
    int maxDiff = 0;
    if (!intField(L, 3, "tolerance", 0, 0, options.tolerance) || !intField(L, 3, "max_diff", 0, 0, maxDiff))
      return raise(L, "compare: tolerance and max_diff are whole numbers");
    options.maxDiff = maxDiff;
  }
  const ComparisonRecord r = hostOf(L).engine.compare(picture, reference, options);
  // Only an unreadable or missing file raises; differing or size-differing pictures return the
  // count and whether the test passed.
  if (r.result == ComparisonRecord::Result::Unreadable) return raise(L, r.message);
  lua_pushinteger(L, r.differing);
  lua_pushboolean(L, r.passed());
  return 2;
}

// Without an argument the engine gets an empty time. Absent fields default to 1900-01-01 00:00:00.
int qSetClock(lua_State* L) {
  std::optional<std::tm> when;
  if (!lua_isnoneornil(L, 1)) {
    luaL_checktype(L, 1, LUA_TTABLE);
    std::tm t{};
    int year = 0, month = 0;
    if (!intField(L, 1, "year", 0, 1900, year) || !intField(L, 1, "month", 0, 1, month) ||
        !intField(L, 1, "day", 0, 1, t.tm_mday) || !intField(L, 1, "hour", 0, 0, t.tm_hour) ||
        !intField(L, 1, "min", 0, 0, t.tm_min) || !intField(L, 1, "sec", 0, 0, t.tm_sec))
      return raise(L, "set_clock: the time's fields are whole numbers (as os.date(\"*t\") gives)");
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    // -1 lets mktime decide daylight saving time for the local zone.
    t.tm_isdst = -1;
    // The weekday, and a day past the month's end, as the calendar has them.
    if (std::mktime(&t) == static_cast<std::time_t>(-1)) return raise(L, "set_clock: no such time");
    when = t;
  }
  Q_CHECK(hostOf(L).engine.setClock(when));
  return 0;
}

// The address is clamped to -1..256 before the cast.
int qRs485(lua_State* L) {
  const lua_Integer a = luaL_checkinteger(L, 1);
  Q_CHECK(hostOf(L).engine.rs485(static_cast<int>(std::clamp<lua_Integer>(a, -1, 256))));
  return 0;
}

int qBaud(lua_State* L) {
  const lua_Integer rate = luaL_checkinteger(L, 1);
  Q_CHECK(hostOf(L).engine.baud(static_cast<int32_t>(std::clamp<lua_Integer>(rate, 0, INT32_MAX))));
  return 0;
}

// Returns -1 when the field is absent, 0 for false and 1 for any other value, so even 0 counts as
// 1.
int lineWanted(lua_State* L, const char* name) {
  lua_getfield(L, 1, name);
  const int v = lua_isnil(L, -1) ? -1 : lua_toboolean(L, -1) ? 1 : 0;
  lua_pop(L, 1);
  return v;
}

// With a table it sets RTS and DTR, leaving an absent one at -1. Without a table it returns the
// four input lines.
int qLines(lua_State* L) {
  Host& h = hostOf(L);
  if (!lua_isnoneornil(L, 1)) {
    luaL_checktype(L, 1, LUA_TTABLE);
    Q_CHECK(h.engine.setLines(lineWanted(L, "rts"), lineWanted(L, "dtr")));
    return 0;
  }
  ModemLines m;
  Q_CHECK(h.engine.lines(m));
  lua_createtable(L, 0, 4);
  setField(L, "cts", m.cts);
  setField(L, "dsr", m.dsr);
  setField(L, "ri", m.ri);
  setField(L, "cd", m.cd);
  return 1;
}

int qSleep(lua_State* L) {
  Q_CHECK(hostOf(L).engine.sleep(checkMs(L, 1, 0)));
  return 0;
}

// The only q function whose engine call has no outcome to check.
int qMark(lua_State* L) {
  hostOf(L).engine.mark(checkBytes(L, 1));
  return 0;
}

// nil passes an empty name to the engine.
int qCapture(lua_State* L) {
  Q_CHECK(hostOf(L).engine.capture(lua_isnoneornil(L, 1) ? std::string() : std::string(luaL_checkstring(L, 1))));
  return 0;
}

int qOpen(lua_State* L) {
  const lua_Integer rate = luaL_checkinteger(L, 2);
  const char* target = luaL_checkstring(L, 1);
  Q_CHECK(hostOf(L).engine.open(target, static_cast<int32_t>(std::clamp<lua_Integer>(rate, 0, INT32_MAX))));
  return 0;
}

int qClose(lua_State* L) {
  Q_CHECK(hostOf(L).engine.close());
  return 0;
}

// Each value is converted as tostring would do it, __tostring included, and the values are joined
// with tabs. Each converted copy is popped so the stack does not grow.
int scriptPrint(lua_State* L) {
  const int n = lua_gettop(L);
  std::string line;
  for (int i = 1; i <= n; ++i) {
    size_t len = 0;
    const char* p = luaL_tolstring(L, i, &len);
    if (i > 1) line.push_back('\t');
    line.append(p, len);
    lua_pop(L, 1);
  }
  if (hostOf(L).io.print) hostOf(L).io.print(line);
  return 0;
}

// os.exit ends the script, not the program: the port is closed and the trace written
// on the way out as after any other end.
int scriptExit(lua_State* L) {
  Host& h = hostOf(L);
  if (lua_isboolean(L, 1))
    h.exitCode = lua_toboolean(L, 1) ? 0 : 1;
  else
    h.exitCode = static_cast<int>(std::clamp<lua_Integer>(luaL_optinteger(L, 1, 0), INT_MIN, INT_MAX));
  unwind(L);
}

const luaL_Reg kQ[] = {
    {"type", trampoline<qType>},         {"write", trampoline<qWrite>},       {"read", trampoline<qRead>},       {"expect", trampoline<qExpect>},
    {"protocol", trampoline<qProtocol>}, {"identify", trampoline<qIdentify>}, {"send_file", trampoline<qSendFile>}, {"hardcopy", trampoline<qHardcopy>},
    {"compare", trampoline<qCompare>},   {"set_clock", trampoline<qSetClock>}, {"rs485", trampoline<qRs485>},     {"baud", trampoline<qBaud>},
    {"lines", trampoline<qLines>},       {"sleep", trampoline<qSleep>},       {"mark", trampoline<qMark>},       {"capture", trampoline<qCapture>},
    {"open", trampoline<qOpen>},         {"close", trampoline<qClose>},       {nullptr, nullptr},
};

// Declared after the Host in runScript, so lua_close runs first while the Host is still alive.
struct LuaState {
  lua_State* L = luaL_newstate();
  ~LuaState() {
    if (L) lua_close(L);
  }
};

}  // namespace

ScriptOutcome runScript(Services& s, hardcopy::ModuleTable& table, const std::string& file,
                        const std::vector<std::string>& args, const ScriptIo& io) {
  ScriptOutcome out;
  // The host outlives the Lua state: closing the state runs the script's finalizers,
  // which may still call q.
  Host host(s, table, io);
  LuaState state;
  lua_State* L = state.L;
  // A null state means there was no memory, which is reported as unusable with exit code 2.
  if (!L) return {ScriptOutcome::End::Unusable, 2, "not enough memory for the script"};
  Host* hostPointer = &host;
  std::memcpy(lua_getextraspace(L), &hostPointer, sizeof hostPointer);
  luaL_openlibs(L);
  luaL_newlib(L, kQ);
  lua_setglobal(L, "q");
  lua_pushcfunction(L, scriptPrint);
  lua_setglobal(L, "print");
  lua_getglobal(L, "os");
  lua_pushcfunction(L, scriptExit);
  lua_setfield(L, -2, "exit");
  lua_pop(L, 1);
  // arg[0] is the script file and arg[1]... are its arguments.
  lua_createtable(L, static_cast<int>(args.size()), 1);
  lua_pushlstring(L, file.data(), file.size());
  lua_rawseti(L, -2, 0);
  for (size_t i = 0; i < args.size(); ++i) {
    lua_pushlstring(L, args[i].data(), args[i].size());
    lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
  }
  lua_setglobal(L, "arg");
  // Without a stop callback no hook is set until unwind() installs one.
  if (io.stopRequested) lua_sethook(L, unwindHook, LUA_MASKCOUNT, kStopLookInstructions);

  // Mode "t" loads text source only and rejects precompiled chunks.
  if (luaL_loadfilex(L, file.c_str(), "t") != LUA_OK) {
    const char* why = lua_tostring(L, -1);
    return {ScriptOutcome::End::Unusable, 2, why ? why : "the script cannot be read"};
  }
  const int status = lua_pcall(L, 0, 0, 0);
  // An error while unwinding is the marker from os.exit or a stop, not a script error.
  if (status != LUA_OK && !host.unwinding) {
    out.end = ScriptOutcome::End::Error;
    out.exitCode = 1;
    // A non-string error object, such as a table, gets a message naming its type.
    if (const char* why = lua_tostring(L, -1))
      out.message = why;
    else
      out.message = formatText("%s: an error without a message (a %s value)", file.c_str(), luaL_typename(L, -1));
    return out;
  }
  if (host.stopped) return {ScriptOutcome::End::Stopped, 1, "script ended by ESC"};
  out.exitCode = host.exitCode;
  // The script is done when the module has what it wrote, not a server in between.
  if (const Outcome o = host.engine.drain(); !o.ok()) {
    out.end = ScriptOutcome::End::Error;
    out.message = o.reason;
    if (out.exitCode == 0) out.exitCode = 1;
  }
  return out;
}

// With {"-p", "COM1", "--script", "t.lua", "a", "b"}, args becomes {"-p", "COM1"}, file "t.lua"
// and scriptArgs {"a", "b"}. Only the first --script counts.
bool takeScriptOption(std::vector<std::string>& args, std::string& file, std::vector<std::string>& scriptArgs,
                      std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a != "--script" && a.rfind("--script=", 0) != 0) continue;
    size_t rest = i + 1;
    if (a == "--script") {
      if (rest >= args.size()) {
        args.resize(i);
        error = "--script needs the name of the script file";
        return false;
      }
      file = args[rest++];
    } else {
      // 9 is the length of "--script=".
      file = a.substr(9);
    }
    if (file.empty()) {
      args.resize(i);
      error = "--script needs the name of the script file";
      return false;
    }
    // Everything after the file is the script's own.
    scriptArgs.assign(args.begin() + static_cast<long>(rest), args.end());
    args.resize(i);
    return true;
  }
  return true;
}

// Returns the line the terminal shows when the script ends.
std::string TerminalScripts::runInTerminal(Services& s, const std::string& file) {
  ScriptIo io;
  // Each printed line starts on a new console line.
  io.print = [&s](std::string_view line) {
    s.console.write("\n");
    s.console.write(line);
  };
  io.stopRequested = [&s] { return s.keys && s.keys->stopRequested(); };
  const ScriptOutcome o = runScript(s, table_, file, {}, io);
  // The ESC that ended it is obeyed; the terminal's own waits run their time again.
  if (s.keys) s.keys->clearStop();
  // Stop flags are reset on both the keys and the link, so later terminal waits are not cut short.
  s.link.clearStop();
  switch (o.end) {
    case ScriptOutcome::End::Done:
      if (!o.message.empty()) return o.message;
      return o.exitCode == 0 ? std::string("script ended") : formatText("script ended with exit code %d", o.exitCode);
    case ScriptOutcome::End::Stopped:
      return "script ended by ESC";
    case ScriptOutcome::End::Error:
    case ScriptOutcome::End::Unusable:
      break;
  }
  return o.message;
}

}  // namespace quillon
