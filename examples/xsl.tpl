<?xml version="1.0" encoding="UTF-8"?>
<!-- Stylesheet template for the XML result file of an MCMC run. A run copies
     this file, when it stands in the current folder as xsl.tpl, to dakro.xsl
     beside the XML file, which names dakro.xsl as its stylesheet. It shows the
     data counts and one row per item parameter with its estimate, posterior
     s.d. and Monte-Carlo error on both metrics. Loads nothing from elsewhere. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8" indent="yes"/>

  <xsl:template match="/">
    <html>
      <head>
        <title>MCMC estimates</title>
        <style>
          body { font-family: sans-serif; margin: 1.5em; }
          table { border-collapse: collapse; margin-bottom: 1.5em; }
          th, td { border: 1px solid #999; padding: 0.2em 0.6em; text-align: right; }
          th { background: #eee; }
          td.name { text-align: left; }
        </style>
      </head>
      <body>
        <xsl:apply-templates select="RESULTS/RESULT/IRTtable"/>
      </body>
    </html>
  </xsl:template>

  <xsl:template match="IRTtable">
    <h1>MCMC estimates</h1>
    <table class="counts">
      <tr><th>variables</th><td><xsl:value-of select="normalize-space(DATAINF/NVARS)"/></td></tr>
      <tr><th>cases</th><td><xsl:value-of select="normalize-space(DATAINF/CASES)"/></td></tr>
      <tr><th>factors</th><td><xsl:value-of select="normalize-space(DATAINF/JFACTER)"/></td></tr>
    </table>
    <xsl:call-template name="metric">
      <xsl:with-param name="which" select="'LOGISTIC'"/>
    </xsl:call-template>
    <xsl:call-template name="metric">
      <xsl:with-param name="which" select="'NORMAL'"/>
    </xsl:call-template>
  </xsl:template>

  <!-- One table per metric: a row for each item parameter. -->
  <xsl:template name="metric">
    <xsl:param name="which"/>
    <h2><xsl:value-of select="$which"/> METRIC</h2>
    <table class="estimates">
      <tr><th>item</th><th>name</th><th>type</th><th>parameter</th>
          <th>estimate</th><th>s.d.</th><th>MC error</th></tr>
      <xsl:for-each select="PARAESTS/ITEM">
        <xsl:variable name="item" select="."/>
        <xsl:for-each select="*[name() = $which]/*">
          <tr>
            <td><xsl:value-of select="normalize-space($item/ITEMNUM)"/></td>
            <td class="name"><xsl:value-of select="normalize-space($item/ITEMNAME)"/></td>
            <td class="name"><xsl:value-of select="normalize-space($item/ITEMTYPE)"/></td>
            <td class="name"><xsl:value-of select="name()"/>
              <xsl:value-of select="normalize-space(@BID | @AID | @GID)"/></td>
            <td><xsl:value-of select="normalize-space(EST)"/></td>
            <td><xsl:value-of select="normalize-space(STD)"/></td>
            <td><xsl:value-of select="normalize-space(MCSE)"/></td>
          </tr>
        </xsl:for-each>
      </xsl:for-each>
    </table>
  </xsl:template>
</xsl:stylesheet>
