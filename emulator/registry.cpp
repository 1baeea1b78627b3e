// Process-wide emulator state behind emulator.h's free functions.
#include "emulator/registry.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "platform/bounded_log.h"

namespace harlow::emu {
namespace {

struct fds_t {
  std::mutex lock;                                      // guards everything below
  std::map<int, std::shared_ptr<decoder>> decoders;     // open decoder descriptors
  std::map<int, std::shared_ptr<pmem_file>> pmems;      // open pmem descriptors
  std::set<int> closed_decoders;                        // numbers closed as decoders
  std::weak_ptr<decoder> latest;                        // instance opened last
  std::shared_ptr<decoder> latest_strong;               // keeps it for latest_decoder()
  uint64_t last_id = 0;                                 // id of the last instance
  std::condition_variable opened;                       // a new instance was opened
};

// What a process that never called set_defaults or reset decodes with: a tool's real decoding.
config initial_defaults() {
  config c;
  c.backend = backend_from_environment();
  return c;
}

struct findings_t {
  std::mutex lock;                       // guards everything below
  std::condition_variable logged;        // a request was logged
  bounded_log<request_record, kLogLimit> log;  // the newest since clear_requests
  std::map<unsigned long, size_t> counts;  // requests of each code since clear_requests
  std::vector<violation> violations;     // since clear_violations
  std::deque<request_fault> faults;      // pending request faults, in injection order
  std::deque<status_fault> statuses;     // pending status faults
  int fired = 0;                         // request faults fired since clear_faults
  config defaults = initial_defaults();  // settings of new instances
};

// Caller holds f.lock.
void clear_requests_locked(findings_t& f) {
  f.log.clear();
  f.counts.clear();
}
void clear_faults_locked(findings_t& f) {
  f.faults.clear();
  f.statuses.clear();
  f.fired = 0;
}
size_t count_locked(const findings_t& f, unsigned long code) {
  auto it = f.counts.find(code);
  return it == f.counts.end() ? 0 : it->second;
}

fds_t& fds() {
  static fds_t* f = new fds_t;  // never destroyed: descriptors may close during exit
  return *f;
}
findings_t& findings() {
  static findings_t* f = new findings_t;
  return *f;
}

}  // namespace

namespace detail {

void add_decoder_fd(int fd, const std::shared_ptr<decoder>& d) {
  auto& f = fds();
  std::lock_guard<std::mutex> g(f.lock);
  f.decoders[fd] = d;
  f.pmems.erase(fd);
  f.closed_decoders.erase(fd);
}

void add_pmem_fd(int fd, const std::shared_ptr<pmem_file>& p) {
  auto& f = fds();
  std::lock_guard<std::mutex> g(f.lock);
  f.pmems[fd] = p;
  f.decoders.erase(fd);
  f.closed_decoders.erase(fd);
}

std::shared_ptr<decoder> decoder_at(int fd) {
  auto& f = fds();
  std::lock_guard<std::mutex> g(f.lock);
  auto it = f.decoders.find(fd);
  return it == f.decoders.end() ? nullptr : it->second;
}

std::shared_ptr<pmem_file> pmem_at(int fd) {
  auto& f = fds();
  std::lock_guard<std::mutex> g(f.lock);
  auto it = f.pmems.find(fd);
  return it == f.pmems.end() ? nullptr : it->second;
}

std::shared_ptr<decoder> remove_fd(int fd) {
  auto& f = fds();
  std::lock_guard<std::mutex> g(f.lock);
  f.pmems.erase(fd);
  auto it = f.decoders.find(fd);
  if (it == f.decoders.end()) return nullptr;
  auto d = it->second;
  f.decoders.erase(it);
  f.closed_decoders.insert(fd);
  return d;
}

bool closed_decoder_fd(int fd) {
  auto& f = fds();
  std::lock_guard<std::mutex> g(f.lock);
  return f.closed_decoders.count(fd) != 0;
}

uint64_t next_instance_id() {
  auto& f = fds();
  std::lock_guard<std::mutex> g(f.lock);
  return ++f.last_id;
}

void set_latest(const std::shared_ptr<decoder>& d) {
  auto& f = fds();
  std::shared_ptr<decoder> previous;  // released after the lock: its teardown takes its own
  {
    std::lock_guard<std::mutex> g(f.lock);
    f.latest = d;
    previous = std::move(f.latest_strong);
    f.latest_strong = d;
  }
  f.opened.notify_all();
}

void log_request(request_record r) {
  auto& f = findings();
  {
    std::lock_guard<std::mutex> g(f.lock);
    r.seq = f.log.total() + 1;
    ++f.counts[r.code];
    f.log.push(r);
  }
  f.logged.notify_all();
}

void add_violation(int fd, unsigned long code, std::string what) {
  auto& f = findings();
  std::lock_guard<std::mutex> g(f.lock);
  f.violations.push_back(violation{fd, code, std::move(what)});
}

bool fault_fires(unsigned long code, int fd, int* result, bool* perform) {
  auto& f = findings();
  std::lock_guard<std::mutex> g(f.lock);
  for (auto it = f.faults.begin(); it != f.faults.end(); ++it) {
    if (it->code != 0 && it->code != code) continue;
    if (it->fd != -1 && it->fd != fd) continue;
    if (it->skip > 0) {
      --it->skip;
      return false;
    }
    *result = it->result;
    *perform = it->perform;
    ++f.fired;
    if (--it->count <= 0) f.faults.erase(it);
    return true;
  }
  return false;
}

uint32_t produced_status(uint32_t msgcode, uint32_t status) {
  auto& f = findings();
  std::lock_guard<std::mutex> g(f.lock);
  for (auto it = f.statuses.begin(); it != f.statuses.end(); ++it) {
    if (it->msgcode != 0 && it->msgcode != msgcode) continue;
    if (it->skip > 0) {
      --it->skip;
      return status;
    }
    uint32_t s = it->status;
    if (--it->count <= 0) f.statuses.erase(it);
    return s;
  }
  return status;
}

}  // namespace detail

void set_defaults(const config& c) {
  auto& f = findings();
  std::lock_guard<std::mutex> g(f.lock);
  f.defaults = c;
}

config defaults() {
  auto& f = findings();
  std::lock_guard<std::mutex> g(f.lock);
  return f.defaults;
}

void reset() {
  auto& f = findings();
  std::lock_guard<std::mutex> g(f.lock);
  f.defaults = config{};
  clear_faults_locked(f);
  clear_requests_locked(f);
  f.violations.clear();
}

std::vector<request_record> requests() {
  auto& f = findings();
  std::lock_guard<std::mutex> g(f.lock);
  return f.log.copy();
}

std::vector<request_record> requests(unsigned long code) {
  auto& f = findings();
  std::lock_guard<std::mutex> g(f.lock);
  std::vector<request_record> out;
  for (const auto& r : f.log.kept())
    if (r.code == code) out.push_back(r);
  return out;
}

size_t request_count(unsigned long code) {
  auto& f = findings();
  std::lock_guard<std::mutex> g(f.lock);
  return count_locked(f, code);
}

void clear_requests() {
  auto& f = findings();
  std::lock_guard<std::mutex> g(f.lock);
  clear_requests_locked(f);
}

bool wait_requests(unsigned long code, size_t n, timeout t) {
  auto& f = findings();
  std::unique_lock<std::mutex> g(f.lock);
  return f.logged.wait_for(g, t, [&] { return count_locked(f, code) >= n; });
}

std::vector<violation> violations() {
  auto& f = findings();
  std::lock_guard<std::mutex> g(f.lock);
  return f.violations;
}

void clear_violations() {
  auto& f = findings();
  std::lock_guard<std::mutex> g(f.lock);
  f.violations.clear();
}

void inject(const request_fault& fault) {
  auto& f = findings();
  std::lock_guard<std::mutex> g(f.lock);
  if (fault.count > 0) f.faults.push_back(fault);
}

void refuse(unsigned long code, int error, int n) {
  request_fault r;
  r.code = code;
  r.result = -error;
  r.count = n;
  inject(r);
}

void clear_faults() {
  auto& f = findings();
  std::lock_guard<std::mutex> g(f.lock);
  clear_faults_locked(f);
}

int faults_fired() {
  auto& f = findings();
  std::lock_guard<std::mutex> g(f.lock);
  return f.fired;
}

void inject_status(const status_fault& s) {
  auto& f = findings();
  std::lock_guard<std::mutex> g(f.lock);
  if (s.count > 0) f.statuses.push_back(s);
}

std::shared_ptr<decoder> decoder_for(int fd) { return detail::decoder_at(fd); }

std::shared_ptr<decoder> latest_decoder() {
  auto& f = fds();
  std::lock_guard<std::mutex> g(f.lock);
  return f.latest.lock();
}

std::shared_ptr<decoder> wait_decoder(uint64_t after_id, timeout t) {
  auto& f = fds();
  std::unique_lock<std::mutex> g(f.lock);
  if (!f.opened.wait_for(g, t, [&] { return f.last_id > after_id && f.latest.lock(); }))
    return nullptr;
  return f.latest.lock();
}

size_t open_decoder_fds() {
  auto& f = fds();
  std::lock_guard<std::mutex> g(f.lock);
  return f.decoders.size();
}

size_t open_pmem_fds() {
  auto& f = fds();
  std::lock_guard<std::mutex> g(f.lock);
  return f.pmems.size();
}

long long pmem_size(int fd) {
  auto p = detail::pmem_at(fd);
  if (!p) return -1;
  auto a = p->allocation();
  return a ? static_cast<long long>(a->size()) : 0;
}

}  // namespace harlow::emu
