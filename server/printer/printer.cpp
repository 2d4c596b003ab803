/*
 * Builds the printer in a fixed order: settings are copied, both listeners are opened, the URI is
 * assembled from host name and port, and the fixed attributes come last. If a listener fails,
 * returning null destroys the half-built printer, whose members release what they hold.
 */
#include "printer.h"

#include <cups/http.h>
#include <sys/socket.h>

#include <cstdio>

#include "debug_attributes.h"
#include "listeners.h"
#include "server_clock.h"
#include "server_log.h"
#include "server_settings.h"

namespace quillpost {

PrinterPtr create_printer(const PrinterSettings& settings, StringSet& formats, IppPtr attributes) {
  PrinterPtr printer = std::make_unique<Printer>();
  // One reading serves all three times below, so they start out equal.
  time_t now = current_time();

  printer->name = settings.name;
  printer->icon_path = settings.icon_path;
  printer->spool_dir = settings.spool_dir;
  if (!settings.host_name.empty()) {
    printer->host_name = settings.host_name;
  } else {
    char host[1024];
    httpGetHostname(nullptr, host, sizeof(host));
    printer->host_name = host;
  }
  printer->device_uri = settings.device_uri;
  printer->output_format = settings.output_format;
  printer->print_command = settings.print_command;
  printer->port = settings.port;
  printer->attributes = std::move(attributes);
  printer->started_at = now;
  printer->config_changed_at = now;
  printer->state_changed_at = now;
  printer->state = IPP_PSTATE_IDLE;
  printer->reason_bits = 0;
  printer->next_job_id = 1;

  // Without -n the listeners take the wildcard addresses.
  const char* listen_host = settings.host_name.empty() ? nullptr : settings.host_name.c_str();
  printer->listener_v4 = open_listener(listen_host, AF_INET, printer->port);
  if (!printer->listener_v4) {
    log_perror("Unable to create IPv4 listener");
    return nullptr;
  }
  // Both address families are required. A failure here also closes the IPv4 listener, through its
  // owning descriptor.
  printer->listener_v6 = open_listener(listen_host, AF_INET6, printer->port);
  if (!printer->listener_v6) {
    log_perror("Unable to create IPv6 listener");
    return nullptr;
  }

  char uri[1024];
  httpAssembleURI(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, printer->host_name.c_str(),
                  printer->port, "/ipp/print");
  printer->printer_uri = uri;
  printer->printer_uri_len = printer->printer_uri.size();

  add_fixed_printer_attributes(*printer, settings.location, formats);
  debug_attributes("Printer", printer->attributes.get(), 0);

  // These two are set after the fixed attributes were added, so that step still sees the defaults:
  // forms enabled and an empty PPD path.
  printer->forms_enabled = settings.web_forms ? 1 : 0;
  printer->ppd_path = settings.ppd_path;
  return printer;
}

void delete_printer(PrinterPtr printer) { printer.reset(); }

}  // namespace quillpost
