/*
 * Registers handlers on the control host through which HTTP requests change a running server:
 * inject a fault into a route, clear the injected faults, or switch the certificate presented for
 * a host. The two POST handlers check their input before they touch the server, and answer 400
 * with a reason when it does not fit. Success is answered with a JSON echo of what was applied.
 * The handlers hold the server by reference, so it must outlive any call to them.
 */
#include "devnet/control_routes.hpp"

#include <memory>
#include <string>
#include <utility>

#include "core/json_reader.hpp"
#include "core/json_value.hpp"
#include "core/json_writer.hpp"
#include "devnet/route_faults.hpp"

namespace tamsel::devnet {
namespace {

Response applied(core::JsonObject what) {
    auto text = core::write_json_compact(
        core::JsonValue(core::JsonObject{{"applied", core::JsonValue(std::move(what))}}));
    // The order has already taken effect by now, so a failed write still answers 200, with an
    // empty object.
    return Response::json(200, text ? std::move(*text) : std::string("{}"));
}

}  // namespace

void add_control_routes(Server& server, std::optional<TlsIdentity> wrong_host) {
    const std::string host(control_host);
    server.route({"POST", host, "/faults"}, [&server](const Request& request) -> Answer {
        auto order = parse_fault_order(request.body);
        if (!order) return Response::error(400, order.error());
        core::JsonObject what = {{"method", order->key.method},
                                 {"host", order->key.host},
                                 {"path", order->key.path},
                                 {"count", static_cast<std::uint64_t>(order->count)}};
        inject_fault(server, order->key, std::move(order->fault), order->count);
        return applied(std::move(what));
    });
    server.route({"DELETE", host, "/faults"}, [&server](const Request&) -> Answer {
        server.clear_injected();
        return applied({{"cleared", true}});
    });
    // Shared so that copies of the handler, which std::function may make, refer to one identity.
    // The inner optional is empty when the network was given no such certificate.
    auto identity = std::make_shared<const std::optional<TlsIdentity>>(std::move(wrong_host));
    server.route(
        {"POST", host, "/certificates"}, [&server, identity](const Request& request) -> Answer {
            const auto parsed = core::parse_json(request.body, 4);
            const core::JsonValue* name = parsed ? parsed->find("host") : nullptr;
            const core::JsonValue* which = parsed ? parsed->find("certificate") : nullptr;
            // The member count and the two lookups together reject extra members as well as
            // missing ones. The order matters: the parse result is tested before it is
            // dereferenced, and the pointers before their types are asked for.
            if (!parsed || !parsed->is_object() || parsed->as_object().size() != 2 ||
                name == nullptr || which == nullptr || !name->is_string() || !which->is_string() ||
                name->as_string().empty()) {
                return Response::error(
                    400, "must be {\"host\":\"<name>\",\"certificate\":\"wrong-host\"|\"own\"}");
            }
            // Stays empty for "own", so present_for_host is then given no identity. For
            // "wrong-host" it gets a copy, which leaves the shared identity in place for later
            // orders.
            std::optional<TlsIdentity> chosen;
            if (which->as_string() == "wrong-host") {
                if (!*identity)
                    return Response::error(400, "this network has no wrong-host certificate");
                chosen = **identity;
            } else if (which->as_string() != "own") {
                return Response::error(400, "\"certificate\" must be \"wrong-host\" or \"own\"");
            }
            if (auto set = server.present_for_host(name->as_string(), std::move(chosen)); !set) {
                return Response::error(400, set.error().message);
            }
            return applied({{"host", name->as_string()}, {"certificate", which->as_string()}});
        });
}

}  // namespace tamsel::devnet
