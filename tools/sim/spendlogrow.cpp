// SPDX-License-Identifier: MIT
#include "spendlogrow.h"

#include "proxytime.h"
#include "simcatalog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include <cmath>

namespace {

// Writes JSON null for an empty text, so a request without a key alias or session shows null
// rather than "".
QJsonValue textOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

// The result is a JSON string that holds compact JSON, so a reader has to parse it a second time
// to reach the members.
QJsonValue asText(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QJsonValue asText(const QJsonArray &array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// Called for successful requests only. prompt_tokens is the full prompt, with the cached part not
// subtracted: 1000 prompt tokens of which 600 were cached give prompt_tokens 1000. Where the 600
// appears depends on cachedIn and on the provider.
QJsonObject usageObject(const SimRequest &request, const SimModel &model)
{
    QJsonObject usage{
        {QStringLiteral("completion_tokens"), request.completion},
        {QStringLiteral("prompt_tokens"), request.prompt},
        {QStringLiteral("total_tokens"), request.prompt + request.completion},
        {QStringLiteral("completion_tokens_details"),
         QJsonObject{{QStringLiteral("accepted_prediction_tokens"), QJsonValue::Null},
                     {QStringLiteral("audio_tokens"), QJsonValue::Null},
                     {QStringLiteral("reasoning_tokens"), 0},
                     {QStringLiteral("rejected_prediction_tokens"), QJsonValue::Null}}},
    };
    // prompt_tokens_details is always present, but is null unless the request places its cached
    // count there, so readers have to accept both forms.
    if (request.cachedIn == CachedIn::promptDetails)
        usage.insert(QStringLiteral("prompt_tokens_details"),
                     QJsonObject{{QStringLiteral("audio_tokens"), QJsonValue::Null},
                                 {QStringLiteral("cached_tokens"), request.cached},
                                 {QStringLiteral("text_tokens"), QJsonValue::Null},
                                 {QStringLiteral("image_tokens"), QJsonValue::Null}});
    else
        usage.insert(QStringLiteral("prompt_tokens_details"), QJsonValue::Null);
    const bool anthropic = model.provider == QLatin1StringView("anthropic");
    // An Anthropic row with promptDetails carries the cached count twice, here and in
    // prompt_tokens_details. With additionalUsage neither place has it, whatever the provider, and
    // the count is left to additional_usage_values in metadata(). Other providers get these two
    // members only with usageObject.
    if ((anthropic && request.cachedIn != CachedIn::additionalUsage) ||
        request.cachedIn == CachedIn::usageObject) {
        usage.insert(QStringLiteral("cache_creation_input_tokens"), 0);
        usage.insert(QStringLiteral("cache_read_input_tokens"), request.cached);
    }
    return usage;
}

// Writes the members common to all rows first, then those that depend on the outcome. The key hash
// here and the row's api_key both come from the same alias, so the two agree.
QJsonObject metadata(const SimRequest &request, const SimModel &model)
{
    QJsonObject object{
        {QStringLiteral("user_api_key"), SimCatalog::keyHash(request.keyAlias)},
        {QStringLiteral("user_api_key_alias"), textOrNull(request.keyAlias)},
        {QStringLiteral("user_api_key_team_id"), QJsonValue::Null},
        {QStringLiteral("user_api_key_org_id"), QJsonValue::Null},
        {QStringLiteral("user_api_key_user_id"), QStringLiteral("default_user_id")},
        {QStringLiteral("user_api_key_team_alias"), QJsonValue::Null},
        {QStringLiteral("spend_logs_metadata"), QJsonValue::Null},
        {QStringLiteral("requester_ip_address"), QString()},
        {QStringLiteral("applied_guardrails"), QJsonArray()},
        {QStringLiteral("batch_models"), QJsonValue::Null},
        {QStringLiteral("mcp_tool_call_metadata"), QJsonValue::Null},
        {QStringLiteral("vector_store_request_metadata"), QJsonValue::Null},
        {QStringLiteral("guardrail_information"), QJsonValue::Null},
        {QStringLiteral("user_agent"), request.userAgent},
        {QStringLiteral("status"), request.failed ? QStringLiteral("failure") : QStringLiteral("success")},
        {QStringLiteral("cold_storage_object_key"), QJsonValue::Null},
    };
    // A failed request has usage_object present but null, and lacks additional_usage_values and
    // model_map_information altogether. A successful one has no error_information.
    if (request.failed) {
        object.insert(QStringLiteral("usage_object"), QJsonValue::Null);
        object.insert(
            QStringLiteral("error_information"),
            QJsonObject{{QStringLiteral("error_code"), request.errorCode},
                        {QStringLiteral("error_class"), QStringLiteral("APIError")},
                        {QStringLiteral("llm_provider"), model.provider},
                        {QStringLiteral("error_message"),
                         QString(QStringLiteral("litellm.APIError: upstream answered ") + request.errorCode)},
                        {QStringLiteral("traceback"), QString()}});
    } else {
        object.insert(QStringLiteral("usage_object"), usageObject(request, model));
        // Filled in for every successful request, whatever cachedIn says. For
        // CachedIn::additionalUsage it is the one place in the row that tells the cached count.
        object.insert(QStringLiteral("additional_usage_values"),
                      QJsonObject{{QStringLiteral("cache_creation_input_tokens"), 0},
                                  {QStringLiteral("cache_read_input_tokens"), request.cached}});
        object.insert(QStringLiteral("model_map_information"),
                      QJsonObject{{QStringLiteral("model_map_key"), model.name},
                                  {QStringLiteral("model_map_value"), QJsonValue::Null}});
    }
    return object;
}

// A provider not listed here gets the OpenAI address, so a new provider in the catalog needs its
// own branch if its rows are to show another one.
QString apiBase(const QString &provider)
{
    if (provider == QLatin1StringView("anthropic"))
        return QStringLiteral("https://api.anthropic.com/v1/messages");
    if (provider == QLatin1StringView("gemini"))
        return QStringLiteral("https://generativelanguage.googleapis.com/v1beta");
    if (provider == QLatin1StringView("hosted_vllm"))
        return QStringLiteral("http://10.0.0.12:8000/v1");
    return QStringLiteral("https://api.openai.com/v1");
}

} // namespace

QStringList userAgentTags(const QString &userAgent)
{
    // Only the first slash splits: "tool/1.2 lib/3" gives the product "tool", and the second tag
    // keeps the whole agent.
    const qsizetype slash = userAgent.indexOf(u'/');
    if (slash < 0)
        return {};
    return {QStringLiteral("User-Agent: ") + userAgent.left(slash),
            QStringLiteral("User-Agent: ") + userAgent};
}

// Builds the members both releases share, then adds those of the release in style. The session
// pointer may be null; it is read during the call, not kept, and has no effect on rows of other
// releases than the current one.
QJsonObject spendLogRow(const SimRequest &request, const RowStyle &style, const SessionTotals *session)
{
    const SimModel model = SimCatalog::model(request.model);
    // A failed row reports zero tokens and zero spend even if the request carries figures, as one
    // added by hand may. The total is summed from these values, so it is zero as well.
    const qint64 prompt = request.failed ? 0 : request.prompt;
    const qint64 completion = request.failed ? 0 : request.completion;
    const QJsonObject meta = metadata(request, model);
    QJsonArray tags;
    for (const QString &tag : userAgentTags(request.userAgent))
        tags.append(tag);
    // Equal times mean the answer came in one piece. The end is then written as
    // completionStartTime, which also keeps that stamp from falling after endTime when a request
    // has a later completionStart.
    const bool streamed = request.completionStart < request.end;
    const bool current = style.release == SimOptions::Release::current;

    // The skew moves the three time stamps but not request_duration_ms, which is taken from the
    // unshifted times: a start of 100.0 and an end of 102.5 give 2500 with any skew. model_group
    // is written as it stands, so a request without one shows "" and not null.
    QJsonObject row{
        {QStringLiteral("request_id"), request.requestId},
        {QStringLiteral("call_type"),
         request.passThrough ? QStringLiteral("pass_through_endpoint") : QStringLiteral("acompletion")},
        {QStringLiteral("api_key"), SimCatalog::keyHash(request.keyAlias)},
        {QStringLiteral("spend"), request.failed ? 0.0 : request.spend},
        {QStringLiteral("total_tokens"), prompt + completion},
        {QStringLiteral("prompt_tokens"), prompt},
        {QStringLiteral("completion_tokens"), completion},
        {QStringLiteral("startTime"), ProxyTime::stamp(request.start + style.skew, style.release)},
        {QStringLiteral("endTime"), ProxyTime::stamp(request.end + style.skew, style.release)},
        {QStringLiteral("completionStartTime"),
         request.failed
             ? QJsonValue(QJsonValue::Null)
             : QJsonValue(ProxyTime::stamp((streamed ? request.completionStart : request.end) + style.skew,
                                           style.release))},
        {QStringLiteral("model"), request.model},
        {QStringLiteral("model_id"), SimCatalog::keyHash(request.model).left(32)},
        {QStringLiteral("model_group"), request.modelGroup},
        {QStringLiteral("custom_llm_provider"), model.provider},
        {QStringLiteral("api_base"), apiBase(model.provider)},
        {QStringLiteral("user"), QStringLiteral("default_user_id")},
        {QStringLiteral("metadata"), style.metadataAsText ? asText(meta) : QJsonValue(meta)},
        {QStringLiteral("cache_hit"), QStringLiteral("None")},
        {QStringLiteral("cache_key"), QStringLiteral("Cache OFF")},
        // Current releases turn the metadata back into an object, not the tags.
        {QStringLiteral("request_tags"), style.metadataAsText || current ? asText(tags) : QJsonValue(tags)},
        {QStringLiteral("team_id"), QString()},
        {QStringLiteral("organization_id"), QJsonValue::Null},
        {QStringLiteral("end_user"), QString()},
        {QStringLiteral("requester_ip_address"), QString()},
        {QStringLiteral("session_id"), textOrNull(request.sessionId)},
        {QStringLiteral("status"), request.failed ? QStringLiteral("failure") : QStringLiteral("success")},
        {QStringLiteral("request_duration_ms"), qint64(std::llround((request.end - request.start) * 1000.0))},
    };
    // The two releases differ in members and not just in values: current rows have the call id and
    // session figures, the others have three empty payload objects instead.
    if (current) {
        // The same request always gets the same call id.
        static const QUuid space = QUuid::fromString(u"8a6c3f8e-4a52-4c0e-9d6b-3f1c2e7a9b10");
        // Derived from the request id alone, so the early and the final row of one request share
        // it. Changing the namespace above would change every call id.
        row.insert(QStringLiteral("litellm_call_id"),
                   QUuid::createUuidV5(space, request.requestId).toString(QUuid::WithoutBraces));
        row.insert(QStringLiteral("agent_id"), QJsonValue::Null);
        row.insert(QStringLiteral("mcp_namespaced_tool_name"), QJsonValue::Null);
        // A row outside a session counts as one request, and its session totals are left out
        // rather than sent as zero.
        row.insert(QStringLiteral("session_total_count"), session ? session->count : 1);
        if (session) {
            row.insert(QStringLiteral("session_total_spend"), session->spend);
            row.insert(QStringLiteral("session_total_prompt_tokens"), session->prompt);
            row.insert(QStringLiteral("session_total_completion_tokens"), session->completion);
            // Summed here because SessionTotals is read for prompt and completion separately: 300
            // and 50 give 350.
            row.insert(QStringLiteral("session_total_tokens"), session->prompt + session->completion);
        }
    } else {
        row.insert(QStringLiteral("messages"), QJsonObject());
        row.insert(QStringLiteral("response"), QJsonObject());
        row.insert(QStringLiteral("proxy_server_request"), QJsonObject());
    }
    return row;
}
