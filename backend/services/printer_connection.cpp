/*
 * Implements the three printer transports behind `send_to_printer` and `check_printer`. Each send
 * builds a Deadline from the total limit. It opens the target (TCP socket, USB character device or
 * CUPS connection) in an owning wrapper that closes it on every exit, throws included. It then
 * writes through poll until the bytes are out or the deadline passes. Every refusal is raised
 * through `unavailable` as PrinterUnavailable. `check_printer` runs only the opening steps, which
 * for the network includes the paper query.
 */
#include "backend/services/printer_connection.hpp"

#include <arpa/inet.h>
#include <cups/cups.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tikro::services {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kNoPrinter = "No hay una impresora configurada para esta tienda.";
constexpr std::string_view kNoAnswer = "La impresora no respondió a tiempo. Revise que esté encendida y conectada.";
constexpr std::string_view kPaperOut = "La impresora no tiene papel.";
constexpr std::string_view kStoppedReading = "La impresora dejó de recibir datos. Revise el papel y la tapa.";
// DLE EOT 4: the paper roll sensor's status, one byte back.
constexpr char kPaperStatusQuery[] = {'\x10', '\x04', '\x04'};

[[noreturn]] void unavailable(std::string reason) { throw PrinterUnavailable(reason); }

// A fixed end time shared by the steps of one send, so connect, query and write together stay
// within one limit.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit) : end_(Clock::now() + limit) {}
  // Milliseconds left, at most `cap`; 0 once passed.
  int left(std::chrono::milliseconds cap = std::chrono::milliseconds::max()) const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now());
    // Negative time left becomes 0, and the upper clamp keeps the int cast and poll's timeout
    // bounded. With 1200 ms left and a 500 ms cap it gives 500; once passed, it gives 0.
    return static_cast<int>(std::clamp(std::min(left, cap).count(), std::int64_t{0}, std::int64_t{60000}));
  }

 private:
  Clock::time_point end_;
};

// Sole owner of one descriptor. Copying is deleted and a move leaves -1 behind, so exactly one
// object closes it.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Waits for `events` on `fd`; false when the time is up first.
bool wait_for(int fd, short events, int milliseconds) {
  pollfd entry{fd, events, 0};
  while (true) {
    const int ready = ::poll(&entry, 1, milliseconds);
    if (ready > 0) return true;
    if (ready == 0) return false;
    // EINTR retries with the full `milliseconds` again; any other poll error is reported like a
    // time-out.
    if (errno != EINTR) return false;
  }
}

// Writes everything before the deadline; false when the device stops taking it.
bool write_all(int fd, std::string_view bytes, const Deadline& deadline, bool socket) {
  while (!bytes.empty()) {
    if (!wait_for(fd, POLLOUT, deadline.left())) return false;
    // Sockets use MSG_NOSIGNAL so a peer that has closed yields an error return rather than
    // SIGPIPE. The USB device takes a plain write.
    const ssize_t written =
        socket ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) : ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return false;
    }
    // A partial write drops only the bytes taken, and the loop waits for room again for the rest.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// The IPv4 addresses of `host` (host order), resolved on a thread of its own
// so that a silent name server costs no more than `limit`.
std::vector<std::uint32_t> resolve(const std::string& host, std::chrono::milliseconds limit) {
  in_addr literal{};
  // A dotted IPv4 literal is converted directly, with no lookup thread.
  if (inet_pton(AF_INET, host.c_str(), &literal) == 1) return {ntohl(literal.s_addr)};
  struct Lookup {
    std::mutex mutex;
    std::condition_variable done_signal;
    bool done = false;
    std::vector<std::uint32_t> addresses;
  };
  // The shared state outlives this call if the wait times out, because the detached thread still
  // holds its copy of the pointer and of `host`.
  auto lookup = std::make_shared<Lookup>();
  std::thread([lookup, host] {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::vector<std::uint32_t> addresses;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0) {
      for (addrinfo* entry = found; entry; entry = entry->ai_next) {
        addresses.push_back(ntohl(reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr));
      }
      ::freeaddrinfo(found);
    }
    std::lock_guard lock(lookup->mutex);
    lookup->addresses = std::move(addresses);
    lookup->done = true;
    lookup->done_signal.notify_all();
  }).detach();
  std::unique_lock lock(lookup->mutex);
  lookup->done_signal.wait_for(lock, limit, [&] { return lookup->done; });
  // The copy is made while the lock is held. After a time-out `done` is still false and the list
  // is empty, which the caller reports as not found.
  return lookup->addresses;
}

// Connected to the printer, its paper checked.
FileDescriptor connect_network(const PrinterSettings& printer, const PrinterLimits& limits, const Deadline& deadline) {
  const std::string where = printer.host + ":" + std::to_string(printer.port);
  if (!is_local_printer_host(printer.host) || printer.port <= 0 || printer.port > 65535) {
    unavailable("La dirección de la impresora no es de la red local: " + where + ".");
  }
  // The connect limit covers both name resolution and the TCP handshake. The total deadline also
  // bounds the handshake wait.
  const Deadline connect_deadline(limits.connect);
  std::vector<std::uint32_t> addresses = resolve(printer.host, std::chrono::milliseconds(connect_deadline.left()));
  if (addresses.empty()) unavailable("No se encontró la impresora " + printer.host + " en la red.");
  // Only the first resolved address that `is_local_ipv4` accepts is dialled; the others are
  // ignored.
  const auto local = std::find_if(addresses.begin(), addresses.end(), is_local_ipv4);
  if (local == addresses.end()) unavailable("La impresora " + printer.host + " no está en la red local.");

  FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) unavailable("No se pudo abrir una conexión con la impresora.");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(printer.port));
  address.sin_addr.s_addr = htonl(*local);
  // The socket is non-blocking, so connect normally returns EINPROGRESS. Writability then marks
  // the end of the handshake, and SO_ERROR gives its outcome.
  if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) unavailable("La impresora " + where + " no acepta la conexión. ¿Está encendida?");
    if (!wait_for(socket.get(), POLLOUT, std::min(connect_deadline.left(), deadline.left()))) {
      unavailable("La impresora " + where + " no contestó a tiempo. ¿Está encendida y en la red?");
    }
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) unavailable("La impresora " + where + " no acepta la conexión. ¿Está encendida?");
  }

  // The status query is written under the total deadline, before any receipt bytes, so a silent
  // printer is never sent the document.
  if (!write_all(socket.get(), {kPaperStatusQuery, sizeof kPaperStatusQuery}, deadline, true)) {
    unavailable(std::string(kNoAnswer));
  }
  unsigned char status = 0;
  while (true) {
    if (!wait_for(socket.get(), POLLIN, deadline.left())) unavailable(std::string(kNoAnswer));
    const ssize_t got = ::recv(socket.get(), &status, 1, 0);
    if (got == 1) break;
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    // A closed connection (0 bytes) or any other receive error is treated as no answer.
    unavailable(std::string(kNoAnswer));
  }
  // Fixed bits 0x12 set, 0x81 clear; bits 5 and 6: the paper roll has run out.
  if ((status & 0x93) != 0x12) unavailable(std::string(kNoAnswer));
  if (status & 0x60) unavailable(std::string(kPaperOut));
  return socket;
}

void send_network(const PrinterSettings& printer, std::string_view bytes, const PrinterLimits& limits) {
  const Deadline deadline(limits.total);
  // The socket closes when this function returns or throws, which ends the TCP connection after
  // the last write.
  FileDescriptor socket = connect_network(printer, limits, deadline);
  if (!write_all(socket.get(), bytes, deadline, true)) unavailable(std::string(kStoppedReading));
}

FileDescriptor open_usb(const PrinterSettings& printer) {
  if (!is_usb_printer_device(printer.device)) unavailable("El dispositivo de la impresora no es una impresora USB.");
  // O_NONBLOCK lets writes wait in poll under the deadline instead of blocking. O_NOFOLLOW refuses
  // a symbolic link as the last path component.
  FileDescriptor device(::open(printer.device.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  // A path that opens but is not a character device is refused like one that fails to open.
  if (device.get() < 0 || ::fstat(device.get(), &info) != 0 || !S_ISCHR(info.st_mode)) {
    unavailable("No se pudo abrir la impresora USB " + printer.device + ". ¿Está conectada y encendida?");
  }
  return device;
}

void send_usb(const PrinterSettings& printer, std::string_view bytes, const PrinterLimits& limits) {
  const Deadline deadline(limits.total);
  FileDescriptor device = open_usb(printer);
  if (!write_all(device.get(), bytes, deadline, false)) unavailable(std::string(kStoppedReading));
}

// Closes the CUPS connection on scope exit, including when `unavailable` throws after connecting.
struct CupsConnection {
  http_t* http = nullptr;
  ~CupsConnection() {
    if (http) httpClose(http);
  }
};

// Connected to the local CUPS server; its operations give up after the total limit.
void connect_cups(CupsConnection& cups, const PrinterSettings& printer, const PrinterLimits& limits) {
  if (!is_cups_queue_name(printer.queue)) unavailable("El nombre de la cola de impresión no es válido.");
  cups.http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                           static_cast<int>(limits.connect.count()), nullptr);
  if (!cups.http) unavailable("No se pudo conectar con el servicio de impresión (CUPS) de este equipo.");
  // The callback returning 0 makes CUPS give up once the total limit passes without an answer,
  // instead of waiting on.
  httpSetTimeout(
      cups.http, std::chrono::duration<double>(limits.total).count(), [](http_t*, void*) { return 0; }, nullptr);
}

void send_cups(const PrinterSettings& printer, std::string_view bytes, const PrinterLimits& limits) {
  CupsConnection cups;
  connect_cups(cups, printer, limits);
  const std::string refused = "La cola de impresión " + printer.queue + " no aceptó el comprobante.";
  const int job = cupsCreateJob(cups.http, printer.queue.c_str(), "Comprobante", 0, nullptr);
  if (job == 0) unavailable(refused);
  // The document is sent raw as the only and last document of the job. Failure at any of the three
  // steps cancels the created job so no partial job stays queued.
  if (cupsStartDocument(cups.http, printer.queue.c_str(), job, "comprobante", CUPS_FORMAT_RAW, 1) !=
          HTTP_STATUS_CONTINUE ||
      cupsWriteRequestData(cups.http, bytes.data(), bytes.size()) != HTTP_STATUS_CONTINUE ||
      cupsFinishDocument(cups.http, printer.queue.c_str()) != IPP_STATUS_OK) {
    cupsCancelJob2(cups.http, printer.queue.c_str(), job, 0);
    unavailable(refused);
  }
}

}  // namespace

void send_to_printer(const PrinterSettings& printer, std::string_view bytes, const PrinterLimits& limits) {
  // Dispatch is by exact kind; any other kind, none included, is refused as no printer configured.
  if (printer.kind == kPrinterNetwork) return send_network(printer, bytes, limits);
  if (printer.kind == kPrinterUsb) return send_usb(printer, bytes, limits);
  if (printer.kind == kPrinterCups) return send_cups(printer, bytes, limits);
  unavailable(std::string(kNoPrinter));
}

std::optional<std::string> check_printer(const PrinterSettings& printer, const PrinterLimits& limits) {
  try {
    if (printer.kind == kPrinterNetwork) {
      connect_network(printer, limits, Deadline(limits.total));
    } else if (printer.kind == kPrinterUsb) {
      open_usb(printer);
    } else if (printer.kind == kPrinterCups) {
      CupsConnection cups;
      connect_cups(cups, printer, limits);
    } else {
      unavailable(std::string(kNoPrinter));
    }
  } catch (const PrinterUnavailable& error) {
    return error.reason();
  }
  return std::nullopt;
}

// Text for logs; an unknown kind is described like no printer.
std::string printer_description(const PrinterSettings& printer) {
  if (printer.kind == kPrinterNetwork) return "network " + printer.host + ":" + std::to_string(printer.port);
  if (printer.kind == kPrinterUsb) return "usb " + printer.device;
  if (printer.kind == kPrinterCups) return "cups " + printer.queue;
  return std::string(kPrinterNone);
}

}  // namespace tikro::services
