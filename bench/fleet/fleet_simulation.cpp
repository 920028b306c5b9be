// A fleet of built agents against one recording server on 127.0.0.1, whose
// faults follow a script, and the figures of how the fleet behaved:
//
//   - in real time, with every agent started in the same instant (as after a
//     fleet-wide restart): how the check-ins spread within the second, the
//     busiest second against the mean, and each agent's memory;
//   - with time compressed (the test preload shortens every sleep), a steady
//     state, then in turn: connections refused for half an hour, 503 without
//     Retry-After, 503 with Retry-After, and access tokens that expire while
//     the renewal endpoint answers 503 with Retry-After. For each: the load
//     as the fleet came back, the waits against the backoff's bounds,
//     whether every Retry-After was obeyed, and the renewals made.
//
// Each agent runs in a private mount namespace of its own with stub package
// tools first on PATH; needs root. Goals are printed beside the figures; the
// run fails only when it cannot complete (an agent that ends, an agent that
// never checks in), never on a figure.
//
//   halvane_fleet [-agents N] [-divisor D] [-interval S] [-outage S] ...
//
// See -help for every setting; the defaults are the full run.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "fleet/fleet.h"
#include "fleet/fleet_figures.h"
#include "fleet/fleet_server.h"
#include "platform/base/flags.h"
#include "service/checkin_backoff.h"
#include "support/stub_tools.h"

namespace halvane::fleet {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::duration;
using std::chrono::duration_cast;

// The script's and the Settings' lengths are in seconds; this only turns them into minutes for the
// printed figures.
constexpr double kMinute = 60;
// Seconds. The two phases that follow a Retry-After fault are longer by this much, so that an
// agent asked to wait just before the fault ends still comes back inside them.
constexpr int kRetryAfter = 600;
// Widens the upper bound of a backoff wait and sets how much of the real-time run is left out of
// its load figure.
constexpr double kJitter = 30;  // the loop's 0-29 s and its fraction
// The time a pass takes besides its sleeps (the metrics, the request), in
// real seconds: compressed time makes it count the divisor's times over.
constexpr double kPassWork = 0.1;
// How far a sleep may end before its time, in real seconds (clock reading).
constexpr double kClockSlack = 0.005;

// Filled by main() from the flags. The lengths from warmUp to settle and `interval` count the
// compressed fleet's seconds: 900 s of steady check-ins at divisor 20 take 45 real seconds. The
// realTime values are real seconds.
struct Settings {
  int agents;
  int divisor;
  int64_t interval;
  double warmUp, steady, outage, recovery, unavailable, busy, renewal, settle;
  double realTimeSeconds;
  int64_t realTimeInterval;
  std::string agentBinary;
};

// One part of the script. Its fault holds until the next phase begins, since nothing else changes
// the server in between. run() fills in `start` from the lengths of the phases before it.
struct Phase {
  const char* name;
  double length;  // the fleet's seconds
  Fault fault;
  double start = 0;
};

// An empty value means the event was not seen in the visits examined, which is a result to print,
// not an error. 90 seconds gives "1.5 min".
std::string minutes(const std::optional<double>& seconds) {
  if (!seconds) return "not within the run";
  return fmt::format("{:.1f} min", *seconds / kMinute);
}

// An action at a point in real time.
struct Step {
  // An absolute time, so a step that runs late does not push back the ones after it.
  Clock::time_point at;
  std::function<void()> run;
};

// The goal is only printed beside the figure and never compared with it; an empty one leaves the
// column out.
void printRow(std::string_view what, const std::string& figure, std::string_view goal = "") {
  if (goal.empty()) {
    fmt::print("  {:<52} {}\n", what, figure);
  } else {
    fmt::print("  {:<52} {:<28} goal: {}\n", what, figure, goal);
  }
}

// Starts both fleets, plays the script in this thread, then works out every figure from the
// recorded visits. Returns 77 without root, 1 when agents ended or were never heard from, and 0
// otherwise, whatever the figures say.
int run(const Settings& s) {
  if (::geteuid() != 0) {
    fmt::print(stderr, "halvane_fleet: run as root (private mount namespaces)\n");
    return 77;
  }
  // Package tools that find nothing; the host's metrics commands stay.
  testing::StubTools stubs;
  // `stubs` is declared before both fleets and is therefore destroyed after them.
  stubs.add("apt", "echo Listing...");
  stubs.add("apt-get");
  stubs.add("dnf");

  // Each fleet has a server of its own, because a server has one time scale and one fault. This
  // one never gets a fault and keeps the defaults, answering 200.
  FleetServer realTimeServer(1);
  FleetServer server(s.divisor);
  // One instant for both fleets, once every agent has been started.
  const auto startup = std::chrono::milliseconds(2000 + 60 * 2 * s.agents);
  // The same instant on two clocks: the fleets take it as wall time, while the servers and the
  // steps use the steady clock, which a change of the system time does not move. The allowance is
  // 2 s plus 60 ms for each agent of both fleets, so 300 agents get 38 s.
  const auto wallGate = std::chrono::system_clock::now() + startup;
  const Clock::time_point origin = Clock::now() + startup;
  // Both clocks are set before any agent exists, so no visit is timed against an unset origin.
  realTimeServer.startClock(origin);
  server.startClock(origin);

  fmt::print(stderr, "halvane_fleet: starting 2 x {} agents\n", s.agents);
  Fleet realTime({.agents = s.agents,
                  .divisor = 1,
                  .checkInInterval = s.realTimeInterval,
                  .serverUrl = realTimeServer.url(),
                  .agentBinary = s.agentBinary},
                 wallGate);
  Fleet compressed({.agents = s.agents,
                    .divisor = s.divisor,
                    .checkInInterval = s.interval,
                    .serverUrl = server.url(),
                    .agentBinary = s.agentBinary},
                   wallGate);
  // Only a warning: the run goes on, but the real-time spread then no longer describes a start in
  // one instant.
  if (Clock::now() > origin) {
    fmt::print(stderr,
               "halvane_fleet: the agents took longer to start than allowed for; the "
               "first of them did not wait for the others\n");
  }

  // Fields not named keep the defaults of Fault, so each of these changes one kind of answer and
  // leaves the rest healthy.
  Fault down{.refuse = true};
  Fault unavailable{.checkInStatus = 503};
  Fault busy{.checkInStatus = 503, .checkInRetryAfter = kRetryAfter};
  Fault renewalBusy{.tokensExpired = true, .renewalStatus = 503, .renewalRetryAfter = kRetryAfter};
  // The old tokens stay refused while renewal answers 200 again. Agents therefore still have to
  // renew, and the time they take can be measured; an empty fault would end the need for it.
  Fault renewalBack{.tokensExpired = true};
  // Every fault is followed by a stretch in which the fleet can recover, so that one fault's
  // backoff does not run into the next one's figures. The empty "end" phase clears the last fault,
  // and its step keeps the loop below waiting until "renewal back" is over.
  std::vector<Phase> phases = {
      {"warm-up", s.warmUp, {}},
      {"steady", s.steady, {}},
      {"outage", s.outage, down},
      {"recovery", s.recovery, {}},
      {"unavailable", s.unavailable, unavailable},
      {"settle", s.settle, {}},
      {"busy", s.busy, busy},
      {"settle", s.settle + kRetryAfter, {}},
      {"renewal busy", s.renewal, renewalBusy},
      {"renewal back", s.settle + kRetryAfter, renewalBack},
      {"end", 0, {}},
  };
  // Lays the phases end to end. With the defaults the outage starts at 300 + 900 = 1200 s,
  // recovery at 3000 s and the end at 9300 s, which is 465 real seconds at divisor 20.
  double at = 0;
  for (Phase& phase : phases) {
    phase.start = at;
    at += phase.length;
  }
  // Gives the first phase of that name, so "settle", which occurs twice, would give the earlier
  // one. The name must be in the list, as the search result is dereferenced directly.
  const auto phaseNamed = [&](std::string_view name) -> const Phase& {
    return *std::find_if(phases.begin(), phases.end(),
                         [&](const Phase& p) { return name == p.name; });
  };
  // Turns the fleet's seconds into a point in real time: 1200 s at divisor 20 is 60 s after the
  // origin.
  const auto real = [&](double fleetSeconds) {
    return origin + duration_cast<Clock::duration>(duration<double>(fleetSeconds / s.divisor));
  };

  // Filled in by a step below while the real-time agents still run, and printed after the script
  // has ended.
  FleetMemory memory;
  int realTimeAlive = 0;
  std::vector<Step> steps;
  for (const Phase& phase : phases) {
    // Holds a reference to the phase, so `phases` must not grow or be reordered once the steps
    // exist.
    steps.push_back({real(phase.start), [&server, &phase] {
                       fmt::print(stderr, "halvane_fleet: {} ({:.0f} s of the fleet's time)\n",
                                  phase.name, phase.length);
                       server.setFault(phase.fault);
                     }});
  }
  const auto realTimeEnd =
      origin + duration_cast<Clock::duration>(duration<double>(s.realTimeSeconds));
  // Memory and the number of running agents can only be read from live processes, hence one second
  // before the stop.
  steps.push_back({realTimeEnd - std::chrono::seconds(1), [&] {
                     memory = realTime.memory();
                     realTimeAlive = realTime.running();
                   }});
  steps.push_back({realTimeEnd, [&] { realTime.stop(); }});
  // Merges the two time lines: with the defaults the real-time fleet is measured at 89 s and
  // stopped at 90 s, in the middle of the other fleet's outage (60 to 150 s). Being stable, the
  // sort keeps steps of equal time in the order they were added.
  std::stable_sort(steps.begin(), steps.end(),
                   [](const Step& a, const Step& b) { return a.at < b.at; });
  for (const Step& step : steps) {
    // Returns at once for a time already past, so a late step is run straight away and none is
    // skipped.
    std::this_thread::sleep_until(step.at);
    step.run();
  }
  // Counted before the stop, since afterwards an agent that had ended early could not be told from
  // one stopped here.
  const int compressedAlive = compressed.running();
  compressed.stop();
  realTime.stop();

  // Read once both fleets are stopped, so all the figures come from the same finished record.
  const std::vector<Visit> realVisits = realTimeServer.visits();
  const std::vector<Visit> visits = server.visits();
  const Phase& steady = phaseNamed("steady");
  const Phase& outage = phaseNamed("outage");
  const Phase& recoveryPhase = phaseNamed("recovery");
  const Phase& unavailablePhase = phaseNamed("unavailable");
  const Phase& busyPhase = phaseNamed("busy");
  const Phase& renewalPhase = phaseNamed("renewal busy");
  const Phase& renewalBackPhase = phaseNamed("renewal back");

  fmt::print("Fleet simulation: {} agents against one server on 127.0.0.1\n\n", s.agents);

  const std::vector<Visit> realCheckIns =
      visitsOf(realVisits, Visit::Kind::checkIn, 0, s.realTimeSeconds);
  fmt::print("Real time, started in one instant, interval {} s, {:.0f} s:\n", s.realTimeInterval,
             s.realTimeSeconds);
  printRow("check-ins", fmt::format("{}", realCheckIns.size()));
  // Check-ins spread evenly need 900 ms of the second to hold 90 % of them; agents moving in step
  // would need far less.
  printRow("part of the second holding 90 % of them",
           fmt::format("{:.0f} ms", narrowestPartOfTheSecond(realCheckIns, 0.9)),
           "about 900 (spread evenly)");
  // Past the first jitter, when the run is long enough for that.
  const SecondLoad realLoad =
      secondLoad(realCheckIns, std::min(kJitter, s.realTimeSeconds / 2), s.realTimeSeconds);
  // The load is counted from 30 s on, or from halfway in runs shorter than 60 s: a 40 s run counts
  // from 20 s. The tiny floor under the mean avoids a division by zero when nothing checked in.
  printRow("busiest second / mean second",
           fmt::format("{:.1f} ({} / {:.1f})", realLoad.peak / std::max(realLoad.mean, 1e-9),
                       realLoad.peak, realLoad.mean));
  // The figures are in KiB, so dividing by 1024 gives MiB.
  printRow("private memory per agent (RssAnon)",
           fmt::format("{:.2f} MiB mean, {:.2f} MiB most", memory.meanPrivate / 1024,
                       static_cast<double>(memory.mostPrivate) / 1024));
  printRow("resident memory per agent (VmRSS)",
           fmt::format("{:.2f} MiB mean of {}", memory.meanResident / 1024, memory.measured));

  fmt::print("\nTime compressed x{}, interval {} s (the fleet's seconds):\n", s.divisor,
             s.interval);
  // The fleet's normal load, taken after the warm-up and before the first fault. The recovery
  // figures below are measured against it, so a steady part too short to be typical distorts them
  // too.
  const SecondLoad steadyLoad =
      secondLoad(visitsOf(visits, Visit::Kind::checkIn, steady.start, outage.start), steady.start,
                 outage.start);
  printRow("steady: check-ins a minute", fmt::format("{:.0f}", steadyLoad.perMinute));
  printRow("steady: busiest second / mean second",
           fmt::format("{:.1f} ({} / {:.1f})", steadyLoad.peak / std::max(steadyLoad.mean, 1e-9),
                       steadyLoad.peak, steadyLoad.mean));

  fmt::print("\n After {:.0f} minutes of refused connections:\n", outage.length / kMinute);
  // Looks only at the recovery phase; what had not happened by its end prints as "not within the
  // run".
  const Recovery back =
      recovery(visits, s.agents, recoveryPhase.start, recoveryPhase.length, steadyLoad);
  printRow("first minute, in normal minutes", fmt::format("{:.2f}", back.firstMinute), "<= 1.5");
  printRow("busiest second of the first 10 min, in peak seconds",
           fmt::format("{:.2f}", back.busiestSecond), "<= 3");
  printRow("90 % of the normal rate after", minutes(back.ninetyPercentAfter), "<= 10 min");
  printRow("half the agents back after", minutes(back.halfBackAfter));
  printRow("every agent back after", minutes(back.allBackAfter), "<= 10 min");

  fmt::print("\n {:.0f} minutes of 503 without Retry-After:\n", unavailablePhase.length / kMinute);
  const BackoffWaits waits = backoffWaits(
      visits, unavailablePhase.start, unavailablePhase.start + unavailablePhase.length,
      [&](int failures) {
        // The bounds come from the backoff function linked into this program, widened for what the
        // server sees besides the sleep. At divisor 20 the lower one drops by 0.005 * 20 = 0.1 s
        // and the upper one rises by 30 + 0.1 * 20 = 32 s, so a window of 60-120 s would accept
        // 59.9 to 152 s.
        const service::BackoffWindow window =
            service::backoffWindow(std::chrono::seconds(s.interval), failures);
        return std::pair{
            static_cast<double>(window.low.count()) - kClockSlack * s.divisor,
            static_cast<double>(window.high.count()) + kJitter + kPassWork * s.divisor};
      });
  // With -agent naming a program from another build, its waits are still judged by the backoff
  // compiled in here.
  printRow("waits outside the bounds of this build's backoff",
           fmt::format("{} of {}", waits.outside, waits.waits), "0");
  // The shortest and longest wait seen after each run of failures, beside the plain window without
  // the margins used above.
  for (const auto& [failures, range] : waits.byFailures) {
    const service::BackoffWindow window =
        service::backoffWindow(std::chrono::seconds(s.interval), failures);
    printRow(fmt::format("  after {} in a row (window {}-{} s + jitter)", failures,
                         window.low.count(), window.high.count()),
             fmt::format("{:.0f}-{:.0f} s", range.first, range.second));
  }

  fmt::print("\n {:.0f} minutes of 503 with Retry-After: {}:\n", busyPhase.length / kMinute,
             kRetryAfter);
  // Reaches past the fault to the start of the next one, so that answers given late still find
  // their next try: one at 6700 s asks for 7300 s, and the renewal fault starts at 7700 s. The
  // slack forgives 0.1 s at divisor 20.
  const Obedience obeyed = retryAfterObedience(
      visitsOf(visits, Visit::Kind::checkIn, busyPhase.start, renewalPhase.start),
      kClockSlack * s.divisor);
  printRow("answers with Retry-After followed by a try",
           fmt::format("{} of {}", obeyed.followed, obeyed.asked));
  printRow("tried again sooner than asked", fmt::format("{}", obeyed.early), "0");
  // A wait of 660 s after being asked for 600 s counts as 1.1. There is no share when no wait
  // could be measured, and a dash is printed.
  printRow("shortest wait, in the waits asked for",
           obeyed.shortestShare ? fmt::format("{:.3f}", *obeyed.shortestShare) : "-", ">= 1");

  fmt::print("\n Tokens expired, renewal answering 503 with Retry-After: {} for {:.0f} minutes:\n",
             kRetryAfter, renewalPhase.length / kMinute);
  const double renewalEnd = renewalPhase.start + renewalPhase.length;
  // Only the fault itself is counted here, not the time after it. By default it lasts 600 s, as
  // long as one Retry-After, so an agent that obeys fits in one renewal.
  const PerAgent checkInsDuring =
      perAgent(visits, s.agents, Visit::Kind::checkIn, renewalPhase.start, renewalEnd);
  const PerAgent renewalsDuring =
      perAgent(visits, s.agents, Visit::Kind::renewal, renewalPhase.start, renewalEnd);
  printRow("check-ins per agent",
           fmt::format("{:.1f} mean, {} most", checkInsDuring.mean, checkInsDuring.most));
  printRow("renewals per agent",
           fmt::format("{:.1f} mean, {} most", renewalsDuring.mean, renewalsDuring.most),
           "1 per Retry-After");
  // Runs on to the end of the record, because a renewal put off late in the fault is tried again
  // only after it.
  std::vector<Visit> renewalTries;
  for (const Visit& visit : visits) {
    if (visit.at >= renewalPhase.start) renewalTries.push_back(visit);
  }
  const Obedience renewalObeyed = retryAfterObedience(renewalTries, kClockSlack * s.divisor);
  printRow("renewal answers tried again sooner than asked",
           fmt::format("{} of {}", renewalObeyed.early, renewalObeyed.followed), "0");
  // Successful renewals are passed off as check-ins so that recovery() can find when the last
  // agent was back. Only allBackAfter is used from the result, as the rates would compare renewals
  // with normal check-ins.
  std::vector<Visit> renewedAgain;
  for (const Visit& visit : visits) {
    if (visit.kind == Visit::Kind::renewal && visit.status == 200 && visit.at >= renewalEnd) {
      renewedAgain.push_back({.agent = visit.agent, .at = visit.at, .kind = Visit::Kind::checkIn});
    }
  }
  const Recovery renewed =
      recovery(renewedAgain, s.agents, renewalEnd, renewalBackPhase.length, steadyLoad);
  printRow("every agent renewed after the end", minutes(renewed.allBackAfter));
  // An expired token with a busy renewal endpoint passes by itself, so no agent should conclude
  // that it has to register again.
  const Fleet::Mentions reRegister = compressed.mentions("re-registration required");
  printRow("agents told \"re-registration required\"", fmt::format("{}", reRegister.agents), "0");

  // Only what keeps the run from being one: agents that ended, or that the
  // server never heard from.
  std::vector<bool> heard(static_cast<size_t>(s.agents), false);
  // The range check keeps a visit with an agent number outside the fleet from indexing past the
  // vector.
  for (const Visit& visit : visits) {
    if (visit.agent >= 0 && visit.agent < s.agents) heard[static_cast<size_t>(visit.agent)] = true;
  }
  const auto silent = std::count(heard.begin(), heard.end(), false);
  fmt::print("\n");
  // The only test that decides the exit status. Both counts were taken before the fleets were
  // stopped, so an agent missing from them had ended by itself.
  if (compressedAlive != s.agents || realTimeAlive != s.agents || silent > 0) {
    fmt::print(stderr,
               "halvane_fleet: the run did not complete: {} and {} of {} agents running at the "
               "end, {} never heard from\n",
               realTimeAlive, compressedAlive, s.agents, silent);
    return 1;
  }
  return 0;
}

// Ends the program with status 2 when the text does not start with a number or the number is out
// of range. It runs while the settings are being built, before any agent is started.
double number(const std::string& text, const char* name) {
  try {
    return std::stod(text);
  } catch (const std::exception&) {
    fmt::print(stderr, "halvane_fleet: -{} needs a number, not \"{}\"\n", name, text);
    std::exit(2);
  }
}

}  // namespace
}  // namespace halvane::fleet

// Every setting is declared as text and converted by number() later, so a bad value is reported
// under its flag's name.
int main(int argc, char** argv) {
  using halvane::fleet::number;
  halvane::FlagSet flags("halvane_fleet");
  // These references are bound before parsing and read after it, so `flags` has to outlive them.
  const std::string& agents = flags.addText("agents", "300", "agents in each fleet");
  const std::string& divisor =
      flags.addText("divisor", "20", "how many times faster time runs for the second fleet");
  const std::string& interval = flags.addText("interval", "60", "check-in interval, seconds");
  const std::string& warmUp = flags.addText("warm-up", "300", "seconds before the steady part");
  const std::string& steady = flags.addText("steady", "900", "seconds of steady check-ins");
  const std::string& outage = flags.addText("outage", "1800", "seconds of refused connections");
  const std::string& recovery =
      flags.addText("recovery", "1200", "seconds watched after the outage");
  const std::string& unavailable =
      flags.addText("unavailable", "1200", "seconds of 503 without Retry-After");
  const std::string& busy = flags.addText("busy", "900", "seconds of 503 with Retry-After");
  const std::string& renewal =
      flags.addText("renewal", "600", "seconds of expired tokens with the renewal answering 503");
  const std::string& settle = flags.addText("settle", "400", "seconds between the faults");
  const std::string& realTimeSeconds =
      flags.addText("real-time", "90", "seconds the real-time fleet runs");
  const std::string& realTimeInterval =
      flags.addText("real-time-interval", "10", "the real-time fleet's check-in interval");
  const std::string& agent = flags.addText("agent", "", "the agent program (default: the build's)");
  const auto parsed = flags.parse(std::vector<std::string>(argv + 1, argv + argc));
  if (parsed.kind != halvane::FlagParseOutcome::Kind::parsed) {
    // A request for help gives the usage and status 0; a wrong flag gives its message first, when
    // there is one, and status 2.
    std::fputs((parsed.error.message.empty() ? "" : parsed.error.message + "\n").c_str(), stderr);
    std::fputs(flags.usage().c_str(), stderr);
    return parsed.kind == halvane::FlagParseOutcome::Kind::helpRequested ? 0 : 2;
  }
  // The casts drop any fraction, so "-agents 7.9" starts 7. run()'s result becomes the exit
  // status.
  return halvane::fleet::run({
      .agents = static_cast<int>(number(agents, "agents")),
      .divisor = static_cast<int>(number(divisor, "divisor")),
      .interval = static_cast<int64_t>(number(interval, "interval")),
      .warmUp = number(warmUp, "warm-up"),
      .steady = number(steady, "steady"),
      .outage = number(outage, "outage"),
      .recovery = number(recovery, "recovery"),
      .unavailable = number(unavailable, "unavailable"),
      .busy = number(busy, "busy"),
      .renewal = number(renewal, "renewal"),
      .settle = number(settle, "settle"),
      .realTimeSeconds = number(realTimeSeconds, "real-time"),
      .realTimeInterval = static_cast<int64_t>(number(realTimeInterval, "real-time-interval")),
      .agentBinary = agent,
  });
}
